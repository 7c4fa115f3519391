// The normal build's run of a libFuzzer target: every file of the corpus folders
// named on the command line, then a set of hostile inputs made here, each handed
// to the target once. A target that finds a broken property aborts, which fails
// the test; the build.sh scripts beside the targets run libFuzzer itself for long.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void feed(const std::string& input) {
    // A copy of its own, as libFuzzer gives: reads past the end are not hidden by the string's spare room.
    std::vector<uint8_t> bytes(input.begin(), input.end());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

std::string repeated(const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Inputs that have broken readers before: deep nesting, unclosed texts, broken
// UTF-8, extreme numbers, long lines, and every single byte.
std::vector<std::string> hostile_inputs() {
    std::vector<std::string> out = {
        "",
        repeated("[", 100000),
        repeated("{\"a\":", 50000),
        repeated("[", 200) + repeated("]", 200),
        "{\"detail\":" + repeated("{\"detail\":", 1000) + "1" + repeated("}", 1001),
        "\"" + repeated("\\u", 1000),
        "\"\\ud800\\udc00\\ud800\"",
        std::string("\xff\xfe\xc0\x80\xed\xa0\x80\xf4\x90\x80\x80\xf0\x9f", 13),
        std::string("\0\0\0\0{\"a\"\0:1}", 13),
        "1e999999", "-1e-999999", "18446744073709551616", "-9223372036854775809", "NaN", "Infinity", "-0",
        repeated("a", size_t{1} << 20),
        repeated("data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n", 2000),
        repeated("\r\n", 10000),
        "<think>" + repeated("<think>", 5000),
        "<details type=\"reasoning\" done=\"true\">" + repeated("&amp;", 10000),
        "42[\"chat-events\"," + repeated("[", 1000) + "]",
        "0{\"sid\":\"x\",\"pingInterval\":-1,\"pingTimeout\":1e308}",
    };
    for (int b = 0; b < 256; ++b) {
        out.emplace_back(1, static_cast<char>(b));
        out.push_back(std::string(2, static_cast<char>(b)) + "{\"a\":[1,\"b\",null]}");
    }
    // Random bytes from a fixed seed, the same on every run.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 400; ++i) {
        std::string s(static_cast<size_t>(i * 10 % 4097), '\0');
        for (char& c : s) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            c = static_cast<char>(state);
        }
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    size_t fed = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i], ec)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        if (ec) {
            std::fprintf(stderr, "cannot read the corpus %s: %s\n", argv[i], ec.message().c_str());
            return 1;
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            feed(std::string(std::istreambuf_iterator<char>(in), {}));
            ++fed;
        }
    }
    for (const std::string& input : hostile_inputs()) {
        feed(input);
        ++fed;
    }
    std::printf("%zu inputs handed over\n", fed);
    return 0;
}
