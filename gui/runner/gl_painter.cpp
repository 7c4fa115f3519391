/*
 * Draws clipped triangle meshes with OpenGL, repainting either the whole screen or just the
 * damaged boxes over pixels kept from an earlier frame. After init() has built the program and
 * buffers, set_textures() brings the textures up to date, and paint() turns the meshes into a list
 * of clears and draws, then uploads their data once and runs the list in order. The pixels are
 * kept in a frame texture, which present() copies to the window, or in the window's own back
 * buffer, where present() has nothing to do. All of it, the destructor included, needs the GL
 * context to be current.
 */
#include "gui/runner/gl_painter.hpp"

// Has to come before the GL headers: without it glext.h declares only pointer types for the newer
// entry points, not the functions called below.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "gui/runner/program_cache.hpp"
#include "kestrine/src/viewport.hpp"

#include <algorithm>
#include <cstdint>

namespace gui::runner {

namespace {

// Positions arrive in points from the top left and u_screen is the screen size in points; y is
// flipped because GL's points up. On an 800 by 600 screen, (200, 150) becomes (-0.5, 0.5).
const char* kVertex = R"(#version 330 core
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

// Colours and texels are premultiplied sRGB and blended as they are, like the CPU rasteriser.
const char* kFragment = R"(#version 330 core
uniform sampler2D u_sampler;
in vec2 v_tc;
in vec4 v_color;
out vec4 f_color;
void main() {
    f_color = v_color * texture(u_sampler, v_tc);
}
)";

// Returns the error text, or nothing on success. `out` is written only on success, and the caller
// then owns the shader; a failed one is deleted here. The log is cut to fit its buffer.
std::optional<std::string> compile(GLenum kind, const char* src, GLuint& out) {
    GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        glDeleteShader(s);
        return std::string("shader compilation failed: ") + log;
    }
    out = s;
    return std::nullopt;
}

// Neither filter uses mipmaps: upload() fills level 0 alone, and a mipmapping filter would leave
// the texture incomplete.
GLint filter(kestrine::TextureFilter f) { return f == kestrine::TextureFilter::Nearest ? GL_NEAREST : GL_LINEAR; }
GLint wrap(kestrine::TextureWrapMode w) {
    switch (w) {
        case kestrine::TextureWrapMode::Repeat: return GL_REPEAT;
        case kestrine::TextureWrapMode::MirroredRepeat: return GL_MIRRORED_REPEAT;
        case kestrine::TextureWrapMode::ClampToEdge: break;
    }
    return GL_CLAMP_TO_EDGE;
}

// Joins the driver's strings and both shader sources, so the cache identity changes when the
// driver or a shader does. A null from glGetString counts as empty text.
std::string program_identity() {
    auto text = [](GLenum name) {
        const GLubyte* v = glGetString(name);
        return v ? std::string(reinterpret_cast<const char*>(v)) : std::string();
    };
    return text(GL_VENDOR) + "\n" + text(GL_RENDERER) + "\n" + text(GL_VERSION) + "\n" + kVertex + kFragment;
}

}  // namespace

// A name still zero was never made, so a painter whose init() failed or never ran can be destroyed
// too.
GlPainter::~GlPainter() {
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    if (frame_texture_) glDeleteTextures(1, &frame_texture_);
    for (auto& [id, t] : textures_) glDeleteTextures(1, &t.name);
    if (ebo_) glDeleteBuffers(1, &ebo_);
    if (vbo_) glDeleteBuffers(1, &vbo_);
    if (vao_) glDeleteVertexArrays(1, &vao_);
    if (program_) glDeleteProgram(program_);
}

// If the fragment shader fails, the vertex shader compiled before it is deleted here. If linking
// fails, program_ stays set and the destructor deletes it.
std::optional<std::string> GlPainter::compile_program() {
    GLuint vs = 0, fs = 0;
    if (auto e = compile(GL_VERTEX_SHADER, kVertex, vs)) return e;
    if (auto e = compile(GL_FRAGMENT_SHADER, kFragment, fs)) {
        glDeleteShader(vs);
        return e;
    }
    program_ = glCreateProgram();
    // The hint takes effect at the next link, so it must precede glLinkProgram; init() reads the
    // binary back afterwards.
    glProgramParameteri(program_, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    glAttachShader(program_, vs);
    glAttachShader(program_, fs);
    glLinkProgram(program_);
    // An attached shader is only marked for deletion and goes away together with the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program_, GL_LINK_STATUS, &ok);
    if (!ok) return std::string("shader linking failed");
    return std::nullopt;
}

// Sets program_ only when it returns true; after false, init() compiles the sources instead.
bool GlPainter::load_program(const std::string& cache_path, const std::string& identity) {
    std::optional<ProgramBinary> binary = read_program_cache(cache_path, identity);
    if (!binary) return false;
    // Errors left by earlier calls are drained first, because any error found after
    // glProgramBinary is taken as a refusal of the binary.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint program = glCreateProgram();
    glProgramBinary(program, binary->format, binary->bytes.data(), static_cast<GLsizei>(binary->bytes.size()));
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    // A driver that refuses the binary (updated, or it never takes one) gets the sources.
    while (glGetError() != GL_NO_ERROR) {
        ok = 0;
    }
    if (!ok) {
        glDeleteProgram(program);
        return false;
    }
    program_ = program;
    return true;
}

std::optional<std::string> GlPainter::init(const std::string& program_cache_path) {
    GLint formats = 0;
    // With an empty path, or a driver that offers no binary formats, `formats` stays 0 and the
    // cache is neither read nor written.
    if (!program_cache_path.empty()) glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    std::string identity = formats > 0 ? program_identity() : std::string();
    program_from_cache_ = formats > 0 && load_program(program_cache_path, identity);
    if (!program_from_cache_) {
        if (auto e = compile_program()) return e;
        // Reached only after a fresh compile, so a program that came from the cache is not written
        // back to it.
        if (formats > 0) {
            GLint length = 0;
            glGetProgramiv(program_, GL_PROGRAM_BINARY_LENGTH, &length);
            if (length > 0 && static_cast<size_t>(length) <= kMaxProgramBinary) {
                ProgramBinary binary;
                binary.bytes.resize(static_cast<size_t>(length));
                GLsizei written = 0;
                GLenum format = 0;
                // Drained so that the check below sees only what glGetProgramBinary raised.
                while (glGetError() != GL_NO_ERROR) {
                }
                glGetProgramBinary(program_, length, &written, &format, binary.bytes.data());
                // The driver may write fewer bytes than it announced. If it fails, `written` stays
                // 0, the bytes end up empty and nothing is stored.
                binary.bytes.resize(static_cast<size_t>(std::max<GLsizei>(written, 0)));
                binary.format = format;
                // Without a cache the next start compiles again; nothing else depends on it.
                if (glGetError() == GL_NO_ERROR && !binary.bytes.empty())
                    write_program_cache(program_cache_path, identity, binary);
            }
        }
    }
    // Locations belong to the linked program, so they are looked up after either way of getting
    // one.
    u_screen_ = glGetUniformLocation(program_, "u_screen");
    u_sampler_ = glGetUniformLocation(program_, "u_sampler");
    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    if (max_side > 0) max_texture_side_ = static_cast<size_t>(max_side);
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    glGenBuffers(1, &ebo_);
    // The vertex array records the element buffer binding, and for each attribute the array buffer
    // bound when its pointer is set. Both buffers must therefore be bound before the pointers.
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
    const GLsizei stride = sizeof(kestrine::Vertex);
    glEnableVertexAttribArray(0);
    // The offsets 0, 8 and 16 spell out the layout of kestrine::Vertex: two floats of position,
    // two of texture coordinates, four colour bytes. A change to that struct must be repeated
    // here. The colour bytes are normalised, so 255 reaches the shader as 1.0.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(8));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<void*>(16));
    glBindVertexArray(0);
    return std::nullopt;
}

// Makes the texture name the first time an id is seen. A partial update is dropped while the
// texture has no recorded width, since there is no storage to write it into.
void GlPainter::upload(kestrine::TextureId id, const kestrine::TextureUpdate& u) {
    if (!u.image) return;
    const kestrine::PixelImage& img = *u.image;
    Tex& t = textures_[id];
    if (!t.name) glGenTextures(1, &t.name);
    glBindTexture(GL_TEXTURE_2D, t.name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // A whole update allocates the storage anew, so the size may change under the same name.
    // Filters and wrapping are set only here; the options of a partial update are not looked at.
    if (u.is_whole()) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter(u.options.magnification));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter(u.options.minification));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap(u.options.wrap_mode));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap(u.options.wrap_mode));
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(img.width()), static_cast<GLsizei>(img.height()),
                     0, GL_RGBA, GL_UNSIGNED_BYTE, img.pixels.data());
        t.width = img.width();
        t.height = img.height();
    } else if (t.width > 0) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>((*u.pos)[0]), static_cast<GLint>((*u.pos)[1]),
                        static_cast<GLsizei>(img.width()), static_cast<GLsizei>(img.height()), GL_RGBA,
                        GL_UNSIGNED_BYTE, img.pixels.data());
    }
}

// Updates run in the order given, so a partial one may follow the whole one it builds on. Frees
// come last: an id both updated and freed ends up gone, and queue_draw() skips meshes that still
// name it.
void GlPainter::set_textures(const kestrine::TextureChanges& changes) {
    for (const auto& [id, updates] : changes.updates)
        for (const kestrine::TextureUpdate& u : updates) upload(id, u);
    for (const kestrine::TextureId& id : changes.frees) {
        auto it = textures_.find(id);
        if (it == textures_.end()) continue;
        glDeleteTextures(1, &it->second.name);
        textures_.erase(it);
    }
}

std::string GlPainter::renderer() const {
    const GLubyte* v = glGetString(GL_RENDERER);
    return v ? std::string(reinterpret_cast<const char*>(v)) : std::string();
}

// True only if a frame texture of this size already existed and so has pixels to keep. False
// covers both one made just now and one that can't be made; paint() then repaints everything.
bool GlPainter::ensure_frame(std::array<uint32_t, 2> px) {
    if (frame_failed_) return false;
    if (fbo_ && frame_size_ == px) return true;
    if (!frame_texture_) glGenTextures(1, &frame_texture_);
    glBindTexture(GL_TEXTURE_2D, frame_texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Null data leaves the new storage undefined, which is why a change of size also returns
    // false.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(px[0]), static_cast<GLsizei>(px[1]), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    if (!fbo_) glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame_texture_, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        glDeleteFramebuffers(1, &fbo_);
        glDeleteTextures(1, &frame_texture_);
        // Framebuffer 0 is the window's own, so from here on paint() draws straight to it and
        // present() returns early. frame_failed_ keeps later frames from trying again.
        fbo_ = frame_texture_ = 0;
        frame_failed_ = true;
        return false;
    }
    frame_size_ = px;
    return false;  // made now: nothing kept yet
}

// Adds at most one draw to the queue and makes no GL call. paint() may queue the same primitive
// for several boxes: its indices are added for each, its vertices are given room once.
void GlPainter::queue_draw(const std::vector<kestrine::ClipPrimitive>& primitives, size_t index,
                           std::array<uint32_t, 2> px, float ppp, const PixelBox* within, const FrameDamage* shapes) {
    const kestrine::ClipPrimitive& prim = primitives[index];
    const kestrine::Mesh* mesh = prim.mesh();
    if (!mesh || mesh->indices.empty()) return;  // paint callbacks: none registered by this runner
    auto vp = kestrine::PixelViewport::from_clip_rect(prim.clip_rect, px, ppp);
    PixelBox scissor{vp.left, vp.top, vp.left + vp.width, vp.top + vp.height};
    // Still counted from the top left here; run_queue() flips it for GL.
    if (within) scissor = scissor.intersect(*within);
    if (scissor.empty()) return;
    auto t = textures_.find(mesh->texture);
    if (t == textures_.end()) return;
    // Within a box, only the shapes that reach into it: a software rasteriser pays for
    // every triangle it is given, scissored away or not.
    Step step;
    step.scissor = scissor;
    step.texture = t->second.name;
    step.index_offset = frame_indices_.size();
    uint32_t first = 0;
    if (within && shapes) {
        uint32_t end = 0;
        // False means no shape reaches into the box. True with no indices means all of them do, so
        // the mesh's own indices are used, and those count from vertex 0, hence the reset of
        // `first`.
        if (!shapes->shapes_within(index, *mesh, *within, scratch_indices_, first, end)) return;
        if (scratch_indices_.empty()) first = 0;
    } else {
        // Empty stands for the whole mesh below, so indices left by an earlier call must go.
        scratch_indices_.clear();
    }
    const std::vector<uint32_t>& indices = scratch_indices_.empty() ? mesh->indices : scratch_indices_;
    frame_indices_.insert(frame_indices_.end(), indices.begin(), indices.end());
    step.index_count = indices.size();
    // -1 marks a mesh without a place in the vertex buffer yet. Meshes of 100 and 40 vertices
    // queued in that order start at 0 and 100, with a total of 140.
    if (vertex_offsets_[index] < 0) {
        vertex_offsets_[index] = static_cast<int64_t>(vertex_total_);
        vertex_total_ += mesh->vertices.size();
        sent_.push_back(index);
    }
    // GL adds this to each index. For a mesh placed at 100 with `first` 12, index 3 reads vertex
    // 115.
    step.base_vertex = static_cast<int32_t>(vertex_offsets_[index] + first);
    steps_.push_back(step);
}

// Relies on paint() having bound the vertex array, both buffers and the program and turned the
// scissor test on. Steps run in queue order, since blending makes the result depend on it.
void GlPainter::run_queue() {
    if (steps_.empty()) return;
    // Fresh storage for each frame's data: the driver may still be reading the last.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertex_total_ * sizeof(kestrine::Vertex)), nullptr,
                 GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(frame_indices_.size() * sizeof(uint32_t)),
                 frame_indices_.data(), GL_STREAM_DRAW);
    for (size_t index : sent_) {
        // Copied straight from the caller's meshes, which is why primitives_ must stay valid until
        // the queue has run. sent_ holds only primitives that have a mesh.
        const std::vector<kestrine::Vertex>& vertices = primitives_->at(index).mesh()->vertices;
        glBufferSubData(GL_ARRAY_BUFFER,
                        static_cast<GLintptr>(static_cast<size_t>(vertex_offsets_[index]) * sizeof(kestrine::Vertex)),
                        static_cast<GLsizeiptr>(vertices.size() * sizeof(kestrine::Vertex)), vertices.data());
    }
    const GLint height = static_cast<GLint>(frame_px_[1]);
    for (const Step& step : steps_) {
        // GL measures the scissor from the bottom: at a height of 600, rows 100 to 150 from the
        // top start at 450 and are 50 high.
        glScissor(step.scissor.x0, height - step.scissor.y1, step.scissor.x1 - step.scissor.x0,
                  step.scissor.y1 - step.scissor.y0);
        // glClear obeys the scissor, so only this box is wiped. Without it, translucent shapes
        // would blend over their own earlier pixels.
        if (step.clear) {
            glClear(GL_COLOR_BUFFER_BIT);
            continue;
        }
        glBindTexture(GL_TEXTURE_2D, step.texture);
        // With an element buffer bound, the pointer argument is a byte offset into it.
        glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(step.index_count), GL_UNSIGNED_INT,
                                 reinterpret_cast<void*>(step.index_offset * sizeof(uint32_t)), step.base_vertex);
    }
}

// Shifts the kept rows inside the area and leaves the `step` rows uncovered by the shift as they
// were; the damaged boxes have to repaint those.
void GlPainter::move_kept(const KeptMove& move, std::array<uint32_t, 2> px) {
    const PixelBox& a = move.area;
    const int32_t step = std::abs(move.dy);
    const int32_t rows = a.y1 - a.y0 - step;
    // When the move is as high as the area or higher, no row has a source inside it and nothing is
    // copied.
    if (rows <= 0 || a.x1 <= a.x0 || step == 0) return;
    // A copy within one framebuffer must not overlap itself: the rows go in bands as
    // high as the move, each to where the rows before it left (a copy between buffers of
    // different formats costs far more on software rasterisers).
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo_);
    const int32_t height = static_cast<int32_t>(px[1]);
    // Copies `count` rows to `to_top`. At a height of 600 with dy 10, ten rows for 100 go to GL
    // row 490 from GL row 500, which is row 90 from the top.
    auto band = [&](int32_t to_top, int32_t count) {
        // From the top; GL counts from the bottom.
        const GLint to = height - (to_top + count), from = to + move.dy;
        glBlitFramebuffer(a.x0, from, a.x1, from + count, a.x0, to, a.x1, to + count, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    };
    // Moving up starts at the top, moving down at the bottom, so no band overwrites rows still to
    // be read. For an area from 0 to 100 and dy 30, rows 40-70 go to 70-100, then 10-40 to 40-70,
    // then 0-10 to 30-40; rows 0-30 are left to repaint.
    if (move.dy < 0) {
        for (int32_t done = 0; done < rows; done += step) band(a.y0 + done, std::min(step, rows - done));
    } else {
        for (int32_t done = 0; done < rows; done += step) {
            const int32_t count = std::min(step, rows - done);
            band(a.y1 - done - count, count);
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
}

// `shapes` must have been given these same primitives in its latest next(), as its boxes and parts
// are looked up by index; only the count is checked. Undamaged frames return before any GL call,
// which leaves the kept pixels alone.
void GlPainter::paint(std::array<float, 4> clear, std::array<uint32_t, 2> px, float ppp,
                      const std::vector<kestrine::ClipPrimitive>& primitives, const Damage& damage,
                      const FrameDamage* shapes) {
    if (damage.none()) return;
    bool kept = false;
    if (in_back_buffer_) {
        // A resized back buffer holds nothing yet.
        kept = back_size_ == px;
        back_size_ = px;
    } else {
        kept = ensure_frame(px);
    }
    // A frame made just now holds nothing to keep; boxes must match the primitives.
    const bool whole = damage.full || !kept || !shapes || shapes->primitive_boxes().size() != primitives.size();
    // With fbo_ zero this is the window's framebuffer.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(0, 0, static_cast<GLsizei>(px[0]), static_cast<GLsizei>(px[1]));
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glEnable(GL_BLEND);
    // Colours already carry their alpha, so the source is added unscaled: half-transparent white,
    // 0.5 in all four channels, gives 0.5 over black and 1 over white.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glUseProgram(program_);
    // Pixels over pixels per point gives points, the unit of the vertices: 1600 pixels at 2 are
    // 800 points.
    glUniform2f(u_screen_, static_cast<float>(px[0]) / ppp, static_cast<float>(px[1]) / ppp);
    glUniform1i(u_sampler_, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
    // Must precede the queue, or the move would carry freshly painted pixels along. A whole
    // repaint has no use for it.
    if (!whole && damage.move) move_kept(*damage.move, px);

    steps_.clear();
    frame_indices_.clear();
    sent_.clear();
    vertex_offsets_.assign(primitives.size(), -1);
    vertex_total_ = 0;
    primitives_ = &primitives;
    frame_px_ = px;
    const PixelBox screen{0, 0, static_cast<int32_t>(px[0]), static_cast<int32_t>(px[1])};
    if (whole) {
        steps_.push_back(Step{screen, true});
        for (size_t i = 0; i < primitives.size(); ++i) queue_draw(primitives, i, px, ppp, nullptr, nullptr);
    } else {
        // Each box is cleared and then gets what reaches into it, in paint order. Where two boxes
        // overlap, the second clear wipes the shared pixels and its draws paint them again in
        // full, so nothing is blended twice.
        for (const PixelBox& box : damage.boxes) {
            steps_.push_back(Step{box, true});
            for (size_t i = 0; i < primitives.size(); ++i)
                if (shapes->primitive_boxes()[i].intersects(box)) queue_draw(primitives, i, px, ppp, &box, shapes);
        }
    }
    glEnable(GL_SCISSOR_TEST);
    run_queue();
    // Only borrowed from the caller for the length of this call.
    primitives_ = nullptr;
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Copies the whole frame without scaling, and only if it has the size asked for. Swapping the
// window's buffers is left to the caller.
void GlPainter::present(std::array<uint32_t, 2> px) {
    if (in_back_buffer_ || !fbo_ || frame_size_ != px) return;  // painted straight onto the window
    // A blit obeys the scissor test, which would cut the copy down to the last box set.
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    const GLint w = static_cast<GLint>(px[0]), h = static_cast<GLint>(px[1]);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The pixel is thrown away; the read is made for its effect, as it has to wait for earlier drawing
// to the window's framebuffer.
void GlPainter::measure_drawable() const {
    uint8_t pixel[4];
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
}

// Returns RGBA bytes, top row first. It reads the window's framebuffer, not the frame texture, so
// a frame painted into the texture must be presented first.
std::vector<uint8_t> GlPainter::read_pixels(std::array<uint32_t, 2> px) const {
    std::vector<uint8_t> rows(static_cast<size_t>(px[0]) * px[1] * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, static_cast<GLsizei>(px[0]), static_cast<GLsizei>(px[1]), GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    // GL rows start at the bottom.
    std::vector<uint8_t> flipped(rows.size());
    // Of three rows, output row 0 comes from GL row 2, and row 2 from GL row 0.
    size_t stride = static_cast<size_t>(px[0]) * 4;
    for (size_t y = 0; y < px[1]; ++y)
        std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>((px[1] - 1 - y) * stride), stride,
                    flipped.begin() + static_cast<std::ptrdiff_t>(y * stride));
    return flipped;
}

}  // namespace gui::runner
