#pragma once
// A GUI handle for tests: a settable clock, counted redraw requests, a wait
// that returns as soon as background work asked for a redraw, and frames run
// until a condition holds.

#include "src/system/gui_handle.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace corvane::test {

class FakeGui : public app::GuiHandle {
public:
    void request_repaint() override {
        std::lock_guard lock(mutex_);
        ++repaints_;
        cv_.notify_all();
    }
    void request_repaint_after(double seconds) override {
        std::lock_guard lock(mutex_);
        repaint_after_.push_back(seconds);
    }
    double now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    float zoom_factor() const override {
        std::lock_guard lock(mutex_);
        return zoom_;
    }
    void set_zoom_factor(float zoom) override {
        std::lock_guard lock(mutex_);
        zoom_ = zoom;
    }

    void open_url(const std::string& url) override {
        std::lock_guard lock(mutex_);
        urls_.push_back(url);
    }
    std::vector<std::string> opened_urls() const {
        std::lock_guard lock(mutex_);
        return urls_;
    }

    void register_image_bytes(const std::string& uri, std::vector<uint8_t> bytes,
                              std::shared_ptr<const kestrine::PixelImage> decoded = nullptr) override {
        std::lock_guard lock(mutex_);
        images_[uri] = std::string(bytes.begin(), bytes.end());
        if (decoded) decoded_.insert(uri);
    }
    // Whether the bytes under `uri` came with their decoded image.
    bool registered_decoded(const std::string& uri) const {
        std::lock_guard lock(mutex_);
        return decoded_.contains(uri);
    }
    // The bytes registered under `uri`, empty when none were.
    std::string registered(const std::string& uri) const {
        std::lock_guard lock(mutex_);
        auto it = images_.find(uri);
        return it == images_.end() ? std::string() : it->second;
    }
    size_t registered_count() const {
        std::lock_guard lock(mutex_);
        return images_.size();
    }

    void set_now(double t) {
        std::lock_guard lock(mutex_);
        now_ = t;
    }
    int repaints() const {
        std::lock_guard lock(mutex_);
        return repaints_;
    }
    std::vector<double> take_repaint_after() {
        std::lock_guard lock(mutex_);
        return std::exchange(repaint_after_, {});
    }
    // Waits until the repaint count passes `seen`, or the limit.
    void wait_past(int seen, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return repaints_ > seen; });
    }
    // Runs `frame` until `done` holds, or false once `limit` has passed; between
    // frames it waits for the next redraw request, at most `poll`. The limit only ends
    // a test that went wrong: generous, so that a busy machine never reaches it.
    bool frames_until(const std::function<void()>& frame, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(60),
                      std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const int seen = repaints();
            frame();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            wait_past(seen, poll);
        }
    }
    // Runs `frame` until no redraw was asked for during `quiet` after one, at most `most` frames.
    void frames_until_quiet(const std::function<void()>& frame, std::chrono::milliseconds quiet, int most) {
        for (int i = 0; i < most; ++i) {
            const int seen = repaints();
            frame();
            wait_past(seen, quiet);
            if (repaints() == seen) return;
        }
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    double now_ = 0;
    float zoom_ = 1.0f;
    int repaints_ = 0;
    std::vector<double> repaint_after_;
    std::map<std::string, std::string> images_;
    std::set<std::string> decoded_;
    std::vector<std::string> urls_;
};

}  // namespace corvane::test
