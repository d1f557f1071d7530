/*
 * Runs an httplib server on its own thread while the test adds files with put and switches their
 * behaviour. For each request, serve records it and copies the file entry under mutex_, then
 * answers from the copy with the lock released. Normal leaves Range to httplib, while the other
 * behaviours use fixed statuses, altered or chunked bodies and content providers. Two atomics link
 * the test and the server: stalled_ tells that a stalling answer has begun, and stopping_ lets it
 * end so that the destructor can join.
 */
#pragma once

// A model host on 127.0.0.1 for the download tests: serves "/{folder}/{file}" from files given in
// memory, honours Range like a real host, and misbehaves per file in the ways a real host or network
// can (see Behaviour). Every request is recorded.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vistrel::app::testing {

enum class Behaviour {
    Normal,        // 200, or 206 from the asked offset
    IgnoreRange,  // always 200 with the whole file
    WrongStart,   // a Range gets 206 starting 10 bytes before the asked offset
    NotFound,     // 404
    Unavailable,   // 503
    ShortBody,    // 200 with the last 100 bytes missing (and a Content-Length saying so)
    LongBody,     // 200 with 100 000 bytes too many
    Disconnect,    // promises the whole file, closes after half of it
    Stall,         // sends 1000 bytes, then nothing until the host is stopped
    Slow,          // sends 4096 bytes every 30 ms
};

// One recorded request: range holds the raw header value, or nothing if none was sent, and at is
// taken from the steady clock, so gaps between requests can be measured.
struct Request {
    std::string path;
    std::optional<std::string> range;
    std::chrono::steady_clock::time_point at;
};

// Deterministic content of a test file.
inline std::string test_content(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    // With seed 7 the bytes run 7, 38, 69 and so on, repeating after 256 because 31 is odd. A copy
    // shifted by 10 bytes differs at each position (310 mod 256 is 54), so a wrongly joined
    // download shows up in a comparison.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + seed) & 0xffU);
    return data;
}

class TestModelHost {
public:
    TestModelHost() {
        server_.Get(R"(/([^/]+)/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response);
        });
        // Binding comes before the thread starts, so the port is known to base() and a failed bind
        // can throw while there is no thread to join.
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("test model host cannot bind");
        // listen_after_bind blocks until the server is stopped, hence the separate thread.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits until the server reports that it is running, so that requests and a quick
        // destruction meet a started server.
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~TestModelHost() {
        // Must be set before the join: a Stall provider loops on a worker thread until it sees
        // this flag, and the listening thread cannot finish while that worker is busy.
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    TestModelHost(const TestModelHost&) = delete;
    TestModelHost& operator=(const TestModelHost&) = delete;

    [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // An existing entry is replaced whole, so leaving out the behaviour resets it to Normal. The
    // path is matched as requested, with its leading slash, as in "/folder/file".
    void put(const std::string& path, std::string content, Behaviour behaviour = Behaviour::Normal) {
        std::lock_guard lock(mutex_);
        files_[path] = File{std::move(content), behaviour};
    }
    void set_behaviour(const std::string& path, Behaviour behaviour) {
        std::lock_guard lock(mutex_);
        // at() throws std::out_of_range for a path that was never put, so a mistyped path fails
        // the test instead of adding an empty file.
        files_.at(path).behaviour = behaviour;
    }
    [[nodiscard]] std::vector<Request> requests() const {
        // Returns a copy, since workers may append to the list as soon as the lock is released.
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // True once a stalling answer has sent its first bytes.
    [[nodiscard]] bool stalled() const { return stalled_.load(); }

private:
    struct File {
        std::string content;
        Behaviour behaviour = Behaviour::Normal;
    };

    void serve(const httplib::Request& request, httplib::Response& response) {
        File file;
        {
            std::lock_guard lock(mutex_);
            std::optional<std::string> range;
            if (request.has_header("Range")) range = request.get_header_value("Range");
            // Recorded before the lookup, so requests for unknown paths are listed too.
            requests_.push_back({request.path, range, std::chrono::steady_clock::now()});
            const auto found = files_.find(request.path);
            if (found == files_.end()) {
                response.status = 404;
                return;
            }
            // The copy lets the long answers run without holding mutex_; a later set_behaviour
            // affects only requests that come after it.
            file = found->second;
        }
        // httplib itself answers a Range on an ordinary body (206 with Content-Range); a chunked
        // body is sent as it stands, which is how the misbehaving hosts are made.
        std::size_t offset = 0;
        // Skips the six characters of "bytes=", and stoull stops at the dash: "bytes=500-" gives
        // 500. The header must therefore name a start offset. Only WrongStart uses the result.
        if (request.has_header("Range")) offset = std::stoull(request.get_header_value("Range").substr(6));
        // Shared ownership, because httplib calls the content providers after serve has returned.
        auto data = std::make_shared<std::string>(std::move(file.content));
        switch (file.behaviour) {
        case Behaviour::Normal:
            // No status set: httplib then answers a Range with 206 (an explicit 200 would keep 200).
            response.set_content(*data, "application/octet-stream");
            return;
        case Behaviour::NotFound: response.status = 404; return;
        case Behaviour::Unavailable: response.status = 503; return;
        case Behaviour::IgnoreRange: send_chunked(response, data, 0, 200); return;
        // Content must be at least 100 bytes long for the cut to work.
        case Behaviour::ShortBody: send(response, data->substr(0, data->size() - 100), 200); return;
        case Behaviour::LongBody: send(response, *data + std::string(100'000, 'x'), 200); return;
        case Behaviour::WrongStart: {
            // Without an offset to get wrong, the whole file is sent.
            if (offset == 0) {
                send(response, *data, 200);
                return;
            }
            // Capped so the subtraction cannot go below zero: offset 50 starts at 40, offset 5
            // starts at 0. Content-Range states this earlier start truthfully, so a client can
            // notice it by comparing.
            const std::size_t start = offset - std::min<std::size_t>(offset, 10);
            response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                     std::to_string(data->size() - 1) + "/" +
                                                     std::to_string(data->size()));
            send_chunked(response, data, start, 206);
            return;
        }
        case Behaviour::Disconnect:
            response.set_content_provider(data->size(), "application/octet-stream",
                                          [data](std::size_t at, std::size_t, httplib::DataSink& sink) {
                                              // For 1000 bytes, the first call sends 500 and the
                                              // second, at 500, returns false, which makes httplib
                                              // drop the connection although Content-Length
                                              // promised 1000.
                                              if (at >= data->size() / 2) return false;
                                              sink.write(data->data() + at, data->size() / 2 - at);
                                              return true;
                                          });
            return;
        case Behaviour::Stall:
            response.set_content_provider(data->size(), "application/octet-stream",
                                          [this, data](std::size_t at, std::size_t, httplib::DataSink& sink) {
                                              if (at == 0) {
                                                  // The content must hold more than 1000 bytes, or
                                                  // there is nothing left to stall on.
                                                  sink.write(data->data(), 1000);
                                                  stalled_ = true;
                                                  return true;
                                              }
                                              while (!stopping_) {
                                                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                              }
                                              // Reached only on shutdown; false aborts the answer
                                              // and frees the worker.
                                              return false;
                                          });
            return;
        case Behaviour::Slow:
            response.set_content_provider(data->size(), "application/octet-stream",
                                          [data](std::size_t at, std::size_t length, httplib::DataSink& sink) {
                                              std::this_thread::sleep_for(std::chrono::milliseconds(30));
                                              // length is what remains to be sent, so the last
                                              // piece may be shorter. 100 000 bytes take 25
                                              // pieces, at least 750 ms.
                                              sink.write(data->data() + at, std::min<std::size_t>(4096, length));
                                              return true;
                                          });
            return;
        }
    }

    // Sends data from offset from to the end in pieces of up to 8192 bytes. httplib passes in at
    // the number of bytes sent so far and calls again until done(), so a from at or past the end
    // gives an empty body.
    static void send_chunked(httplib::Response& response, std::shared_ptr<std::string> data, std::size_t from,
                             int status) {
        response.status = status;
        response.set_chunked_content_provider("application/octet-stream",
                                              [data, from](std::size_t at, httplib::DataSink& sink) {
                                                  if (from + at >= data->size()) {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  sink.write(data->data() + from + at,
                                                             std::min<std::size_t>(8192, data->size() - from - at));
                                                  return true;
                                              });
    }

    static void send(httplib::Response& response, std::string body, int status) {
        response.status = status;
        response.set_content(std::move(body), "application/octet-stream");
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Guards files_ and requests_, which the test thread and the httplib workers share; mutable so
    // that the const requests() can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, File> files_;
    std::vector<Request> requests_;
    // Set by the first stalling answer and not reset afterwards, so it cannot tell a second stall
    // from the first.
    std::atomic<bool> stalled_{false};
    std::atomic<bool> stopping_{false};
};

}  // namespace vistrel::app::testing
