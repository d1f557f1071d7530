// Network streams through the real video tool: a second tool serves a generated video over TCP,
// HTTP and UDP on 127.0.0.1, and capture must open each with its short probe and deliver frames of
// the stream's size.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/fd.hpp"
#include "platform/process.hpp"
#include "source/capture.hpp"
#include "source/capture_test_util.hpp"
#include "support/scratch_dir.hpp"

namespace vistrel {
namespace {

using namespace std::chrono_literals;
using testing::kBound;
using testing::real_ffmpeg;

// A port nobody listens on right now (the kernel's pick for a socket bound to port 0).
int free_port() {
    platform::Fd sock(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
    socklen_t len = sizeof addr;
    if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

// The serving tool, killed when the test ends.
class StreamServer {
public:
    explicit StreamServer(std::vector<std::string> output_args) {
        std::vector<std::string> args{"-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1",
                                      "-i", (testing::fixture_dir() / "moving_box_320x240.mkv").string(), "-an"};
        args.insert(args.end(), output_args.begin(), output_args.end());
        auto spawned = platform::Process::spawn({.program = real_ffmpeg().string(), .args = std::move(args)});
        if (spawned) process_.emplace(std::move(*spawned));
    }
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;
    ~StreamServer() {
        if (!process_) return;
        (void)process_->kill();
        (void)process_->wait();
    }
    [[nodiscard]] bool running() const { return process_.has_value(); }

private:
    std::optional<platform::Process> process_;
};

TEST(CaptureStream, EveryKindOfStreamOpensWithTheShortProbe) {
    struct Case {
        const char* what;
        // The server's output arguments and the address capture opens, for a given port.
        std::vector<std::string> (*serve)(const std::string& port);
        std::string (*url)(const std::string& port);
    };
    const std::vector<Case> cases{
        {"MPEG-TS (H.264) over TCP",
         [](const std::string& p) -> std::vector<std::string> {
             return {"-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-f", "mpegts",
                     "tcp://127.0.0.1:" + p + "?listen=1"};
         },
         [](const std::string& p) { return "tcp://127.0.0.1:" + p; }},
        // A camera with a key frame every 4 s, joined between two of them.
        {"MPEG-TS (H.264, long key-frame interval) over TCP",
         [](const std::string& p) -> std::vector<std::string> {
             return {"-c:v", "libx264", "-preset", "ultrafast", "-g", "40", "-f", "mpegts",
                     "tcp://127.0.0.1:" + p + "?listen=1"};
         },
         [](const std::string& p) { return "tcp://127.0.0.1:" + p; }},
        {"MPEG-TS (MPEG-2) over HTTP",
         [](const std::string& p) -> std::vector<std::string> {
             return {"-c:v", "mpeg2video", "-g", "10", "-f", "mpegts", "-listen", "1",
                     "http://127.0.0.1:" + p + "/live.ts"};
         },
         [](const std::string& p) { return "http://127.0.0.1:" + p + "/live.ts"; }},
        {"Motion JPEG over HTTP",
         [](const std::string& p) -> std::vector<std::string> {
             return {"-c:v", "mjpeg", "-q:v", "5", "-f", "mpjpeg", "-listen", "1", "http://127.0.0.1:" + p + "/cam.mjpg"};
         },
         [](const std::string& p) { return "http://127.0.0.1:" + p + "/cam.mjpg"; }},
        {"MPEG-TS (H.264) over UDP",
         [](const std::string& p) -> std::vector<std::string> {
             return {"-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-f", "mpegts",
                     "udp://127.0.0.1:" + p + "?pkt_size=1316"};
         },
         [](const std::string& p) { return "udp://127.0.0.1:" + p; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string port = std::to_string(free_port());
        ASSERT_NE(port, "0");
        StreamServer server(c.serve(port));
        ASSERT_TRUE(server.running());
        auto handle = spawn_source({SourceKind::Stream{c.url(port)}, real_ffmpeg(), 5.0F, 0}, CaptureTiming{});
        ASSERT_TRUE(handle) << handle.error().text();
        // The listening server may not be up when the first attempt runs: a refused connection is
        // retried, so only the first frame within the bound counts.
        std::optional<SourceFrame> frame;
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (!frame && std::chrono::steady_clock::now() < deadline) {
            const SourceStatus status = source_status(*handle);
            ASSERT_FALSE(testing::is<SourceStatus::Failed>(status)) << source_status_debug_text(status);
            frame = wait_frame(*handle, 0, 200ms);
        }
        ASSERT_TRUE(frame) << "no frame; status " << source_status_debug_text(source_status(*handle));
        EXPECT_EQ(frame->width, 320u);
        EXPECT_EQ(frame->height, 240u);
        stop_capture(*handle);
    }
}

}  // namespace
}  // namespace vistrel
