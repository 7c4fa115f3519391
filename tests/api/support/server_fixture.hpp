#pragma once
// A test suite with a loopback server, a runtime and helpers to run client calls.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "src/api/client.hpp"
#include "src/core/runtime.hpp"
#include "tests/api/support/loopback_server.hpp"

namespace corvane::test {

class ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<LoopbackServer>();
        runtime_ = std::move(rt::Runtime::create()).value();
    }
    static void TearDownTestSuite() {
        runtime_.reset();
        server_.reset();
    }
    void SetUp() override { server_->reset(); }

    static api::Client client(std::optional<std::string> token = std::string("t1")) {
        return api::Client::create(server_->base_url(), std::move(token));
    }
    // Runs a task on the runtime and waits for its result.
    template <class T>
    static T run(rt::Task<T> task) {
        auto out = rt::block_on(*runtime_, std::move(task));
        if (!out) throw std::runtime_error("task ended without a result");
        return std::move(*out);
    }

    static inline std::unique_ptr<LoopbackServer> server_;
    static inline std::shared_ptr<rt::Runtime> runtime_;
};

}  // namespace corvane::test
