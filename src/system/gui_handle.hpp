#pragma once
// What background work and the App need of the window: a redraw request that is
// safe from any thread, and the GUI clock. The window runner implements it; tests
// use a fake with a settable clock.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrine {
struct PixelImage;
}

namespace corvane::app {

class GuiHandle {
public:
    virtual ~GuiHandle() = default;
    // Draw a frame soon, also when the window is idle.
    virtual void request_repaint() = 0;
    // Draw a frame no later than `seconds` from now.
    virtual void request_repaint_after(double seconds) = 0;
    // Seconds since the GUI started.
    virtual double now() const = 0;
    // The toolkit's zoom factor (points to logical pixels).
    virtual float zoom_factor() const = 0;
    virtual void set_zoom_factor(float zoom) = 0;
    // Opens the address in the user's browser, in a new tab; safe from any thread.
    virtual void open_url(const std::string& url) { (void)url; }
    // Hands image bytes to the toolkit's image loader under `uri` ("bytes://…");
    // they are decoded off the GUI thread when a widget first shows them, unless
    // `decoded` already holds their image.
    virtual void register_image_bytes(const std::string& uri, std::vector<uint8_t> bytes,
                                      std::shared_ptr<const kestrine::PixelImage> decoded = nullptr) {
        (void)uri;
        (void)bytes;
        (void)decoded;
    }
};

using GuiContext = std::shared_ptr<GuiHandle>;

}  // namespace corvane::app
