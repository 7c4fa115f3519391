#pragma once
// Paints kestrine's clipped meshes with OpenGL 3.3 core and keeps the textures in step
// with the frame's texture changes. Needs a current GL context.

#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gui/runner/frame_damage.hpp"
#include "kestrine/src/shape.hpp"
#include "kestrine/src/texture_registry.hpp"

namespace gui::runner {

class GlPainter {
public:
    GlPainter() = default;
    GlPainter(const GlPainter&) = delete;
    GlPainter& operator=(const GlPainter&) = delete;
    ~GlPainter();

    // Builds the shader program; the error text when it fails. With a cache path the
    // program is loaded from the binary kept there by an earlier run on the same
    // driver, and otherwise compiled and its binary kept there for the next run.
    std::optional<std::string> init(const std::string& program_cache_path = {});
    // Whether init took the program from the cache rather than compiling it.
    bool program_from_cache() const { return program_from_cache_; }
    void set_textures(const kestrine::TextureChanges& changes);
    // Clears to a premultiplied colour and paints the primitives, into the kept frame
    // when there is one: within the damaged boxes only, drawing just the shapes there
    // (`shapes` is the damage tracker that was given these primitives last), or whole.
    // Without a kept frame it paints the window whole.
    void paint(std::array<float, 4> clear, std::array<uint32_t, 2> screen_px, float pixels_per_point,
               const std::vector<kestrine::ClipPrimitive>& primitives, const Damage& damage = Damage{true, {}},
               const FrameDamage* shapes = nullptr);
    // Copies the kept frame to the window's back buffer, ready for the swap.
    void present(std::array<uint32_t, 2> screen_px);
    // The window's back buffer itself keeps the frame: the runner never swaps it but
    // copies the damaged parts to the screen, and nothing is painted off-screen.
    void keep_frame_in_back_buffer() { in_back_buffer_ = true; }
    bool frame_in_back_buffer() const { return in_back_buffer_; }
    // Has the driver take the window's size now (it reads one pixel of the window),
    // rather than at the next drawing.
    void measure_drawable() const;
    // Whether the last frame is kept, so that a frame can repaint only its damage (false
    // when the driver offers no framebuffer of the window's size).
    bool keeps_frame() const { return in_back_buffer_ || fbo_ != 0; }
    // The window's back buffer as RGBA rows from the top (for screenshots), after present.
    std::vector<uint8_t> read_pixels(std::array<uint32_t, 2> screen_px) const;
    size_t texture_count() const { return textures_.size(); }
    // The driver's GL_RENDERER.
    std::string renderer() const;
    // The largest texture side the driver takes (known after init).
    size_t max_texture_side() const { return max_texture_side_; }

private:
    std::optional<std::string> compile_program();
    bool load_program(const std::string& cache_path, const std::string& identity);
    void upload(kestrine::TextureId id, const kestrine::TextureUpdate& update);
    // The off-screen frame at this size; false when none can be made.
    bool ensure_frame(std::array<uint32_t, 2> screen_px);
    // Queues the primitive's draw (within a damaged box, only its shapes there).
    void queue_draw(const std::vector<kestrine::ClipPrimitive>& primitives, size_t index, std::array<uint32_t, 2> px,
                    float ppp, const PixelBox* within, const FrameDamage* shapes);
    // Sends the queued vertices and indices in one buffer each and runs the queued steps.
    void run_queue();

    unsigned program_ = 0;
    unsigned vao_ = 0;
    unsigned vbo_ = 0;
    unsigned ebo_ = 0;
    int u_screen_ = -1;
    int u_sampler_ = -1;
    size_t max_texture_side_ = 2048;
    bool program_from_cache_ = false;
    // Moves the kept pixels within an area.
    void move_kept(const KeptMove& move, std::array<uint32_t, 2> px);

    unsigned fbo_ = 0;
    unsigned frame_texture_ = 0;
    std::array<uint32_t, 2> frame_size_{};
    bool frame_failed_ = false;  // the driver refused one: paint the window directly
    bool in_back_buffer_ = false;
    std::array<uint32_t, 2> back_size_{};
    std::vector<uint32_t> scratch_indices_;
    // One frame's painting, queued so that its vertices and indices go to the driver once
    // (a primitive painted in several boxes is not sent again for each); the vectors keep
    // their capacity from frame to frame.
    struct Step {
        PixelBox scissor;         // from the top
        bool clear = false;       // clears the scissor box; otherwise draws
        unsigned texture = 0;
        size_t index_offset = 0;  // into frame_indices_
        size_t index_count = 0;
        int32_t base_vertex = 0;
    };
    std::vector<Step> steps_;
    std::vector<uint32_t> frame_indices_;
    std::vector<int64_t> vertex_offsets_;  // per primitive, where its vertices start; -1 unsent
    std::vector<size_t> sent_;             // primitives whose vertices are sent, in order
    size_t vertex_total_ = 0;
    const std::vector<kestrine::ClipPrimitive>* primitives_ = nullptr;  // while painting
    std::array<uint32_t, 2> frame_px_{};
    struct Tex {
        unsigned name = 0;
        size_t width = 0, height = 0;
    };
    std::unordered_map<kestrine::TextureId, Tex> textures_;
};

}  // namespace gui::runner
