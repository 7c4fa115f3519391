// The yardstick of the start-up benchmark (scripts/startup_bench.py): the least a
// window program does before its first frame. It opens an SDL2 window with an
// OpenGL 3.3 core context like the client's, clears it, swaps once and writes
// "first frame swapped <CLOCK_MONOTONIC ns> cpu <process CPU ns> children 0" to the
// error stream, as the client does with CORVANE_FIRST_FRAME_REPORT set. With --stay it
// then waits for the window to be closed (SIGTERM closes it), so that its idle
// memory can be read.
#include <SDL2/SDL.h>
#include <GL/gl.h>

#include <cstdio>
#include <cstring>
#include <ctime>

int main(int argc, char** argv) {
    bool stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "empty_window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_Window* window = SDL_CreateWindow("empty", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1200, 800,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!gl) {
        std::fprintf(stderr, "empty_window: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetSwapInterval(1);
    glClearColor(0.03f, 0.03f, 0.03f, 0.7f);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
    timespec now{}, cpu{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    auto ns = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; };
    // It starts no programs: no child time to add.
    std::fprintf(stderr, "first frame swapped %lld cpu %lld children 0\n", ns(now), ns(cpu));
    std::fflush(stderr);
    SDL_Event ev;
    while (stay && SDL_WaitEvent(&ev)) {
        if (ev.type == SDL_QUIT) break;
    }
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
