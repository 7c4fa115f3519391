// The yardsticks of the start-up benchmark (scripts/startup_bench.py): the least a
// window program does before its first frame. It opens an SDL2 window with an OpenGL 3.3
// core context like the client's and draws one textured, blended quad (a shader program,
// a texture, a vertex buffer), swaps once and writes
// "first frame swapped <CLOCK_MONOTONIC ns> cpu <process CPU ns> children 0" to the
// error stream, as the client does with CORVANE_FIRST_FRAME_REPORT set. Built as
// empty_window (BARE_WINDOW_CLEAR_ONLY) it only clears, which never makes the driver
// compile a shader, as any drawing window must. With --stay it then waits for the window
// to be closed (SIGTERM closes it), so that its idle memory can be read.
#include <SDL2/SDL.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#ifndef BARE_WINDOW_CLEAR_ONLY
namespace {

const char* kVertexSource = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_tc;
layout(location = 2) in vec4 a_color;
uniform vec2 u_screen;
out vec2 v_tc;
out vec4 v_color;
void main() {
    gl_Position = vec4(2.0 * a_pos.x / u_screen.x - 1.0, 1.0 - 2.0 * a_pos.y / u_screen.y, 0.0, 1.0);
    v_tc = a_tc;
    v_color = a_color;
}
)";

const char* kFragmentSource = R"(#version 330 core
uniform sampler2D u_sampler;
in vec2 v_tc;
in vec4 v_color;
out vec4 f_color;
void main() {
    f_color = v_color * texture(u_sampler, v_tc);
}
)";

GLuint compile(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        std::array<char, 1024> log{};
        glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
        std::fprintf(stderr, "quad_window: a shader did not compile: %s\n", log.data());
        return 0;
    }
    return shader;
}

struct Vertex {
    float x, y, u, v;
    uint8_t r, g, b, a;
};

// One quad over the middle of the window, through a 64x64 texture with an alpha ramp,
// blended over the clear colour as premultiplied colour.
bool draw_quad(int width, int height) {
    GLuint vs = compile(GL_VERTEX_SHADER, kVertexSource);
    GLuint fs = compile(GL_FRAGMENT_SHADER, kFragmentSource);
    if (!vs || !fs) return false;
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (!linked) {
        std::fprintf(stderr, "quad_window: the program did not link\n");
        return false;
    }

    constexpr int kSide = 64;
    std::array<uint8_t, kSide * kSide * 4> texels{};
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const auto alpha = static_cast<uint8_t>(255 * (x + y) / (2 * kSide - 2));
            uint8_t* p = &texels[static_cast<size_t>((y * kSide + x) * 4)];
            p[0] = p[1] = p[2] = p[3] = alpha;
        }
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());

    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const std::array<Vertex, 4> quad{{{w * 0.25f, h * 0.25f, 0, 0, 90, 154, 230, 255},
                                      {w * 0.75f, h * 0.25f, 1, 0, 90, 154, 230, 255},
                                      {w * 0.75f, h * 0.75f, 1, 1, 90, 154, 230, 255},
                                      {w * 0.25f, h * 0.75f, 0, 1, 90, 154, 230, 255}}};
    const std::array<uint32_t, 6> indices{0, 1, 2, 0, 2, 3};
    GLuint vao = 0, buffers[2] = {0, 0};
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad.data(), GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices.data(), GL_STREAM_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, x)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, u)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), reinterpret_cast<void*>(offsetof(Vertex, r)));

    glViewport(0, 0, width, height);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_ONE);
    glUseProgram(program);
    glUniform2f(glGetUniformLocation(program, "u_screen"), w, h);
    glUniform1i(glGetUniformLocation(program, "u_sampler"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, nullptr);
    return glGetError() == GL_NO_ERROR;
}

}  // namespace
#endif

#ifdef BARE_WINDOW_CLEAR_ONLY
constexpr const char* kName = "empty_window";
#else
constexpr const char* kName = "quad_window";
#endif

int main(int argc, char** argv) {
    bool stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "%s: %s\n", kName, SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_Window* window = SDL_CreateWindow(kName, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1200, 800,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!gl) {
        std::fprintf(stderr, "%s: %s\n", kName, SDL_GetError());
        return 1;
    }
    SDL_GL_SetSwapInterval(1);
    glClearColor(0.03f, 0.03f, 0.03f, 0.7f);
    glClear(GL_COLOR_BUFFER_BIT);
#ifndef BARE_WINDOW_CLEAR_ONLY
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window, &width, &height);
    if (!draw_quad(width, height)) {
        std::fprintf(stderr, "%s: the quad could not be drawn\n", kName);
        return 1;
    }
#endif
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
