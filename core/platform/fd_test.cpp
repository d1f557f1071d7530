#include "platform/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <string>
#include <thread>

namespace vistrel::platform {
namespace {

struct Pipe {
    Fd read_end;
    Fd write_end;
};

Pipe make_pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    return {Fd(fds[0]), Fd(fds[1])};
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Fd, OwnsExactlyOneDescriptor) {
    Pipe p = make_pipe();
    const int raw = p.read_end.get();
    Fd moved = std::move(p.read_end);
    EXPECT_FALSE(p.read_end.valid());
    EXPECT_EQ(moved.get(), raw);
    moved = Fd();  // move-assigning closes what was held
    EXPECT_FALSE(is_open(raw));

    const int released = p.write_end.release();
    EXPECT_FALSE(p.write_end.valid());
    EXPECT_TRUE(is_open(released));  // released, not closed
    ::close(released);
}

TEST(Fd, ReadFullStopsOnlyAtEndOfStream) {
    Pipe p = make_pipe();
    // The writer delivers a frame in small pieces, as a video tool does; the reader must collect
    // them into one whole frame.
    std::thread writer([fd = std::move(p.write_end)]() mutable {
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(write_all(fd.get(), "0123456789").has_value());
        ASSERT_TRUE(write_all(fd.get(), "tail").has_value());
    });
    std::array<std::byte, 100> frame{};
    auto n = read_full(p.read_end.get(), frame);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 100U);
    std::array<std::byte, 100> rest{};
    auto short_read = read_full(p.read_end.get(), rest);  // only "tail", then end of stream
    writer.join();
    ASSERT_TRUE(short_read.has_value());
    EXPECT_EQ(*short_read, 4U);
}

TEST(Fd, ReadToEndCollectsEverything) {
    Pipe p = make_pipe();
    const std::string text(100000, 'z');
    std::thread writer([&text, fd = std::move(p.write_end)] { ASSERT_TRUE(write_all(fd.get(), text).has_value()); });
    auto all = read_to_end(p.read_end.get());
    writer.join();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, text);
}

TEST(Fd, ErrorsCarryTheSystemText) {
    Pipe p = make_pipe();
    const int closed = p.read_end.get();
    p.read_end.reset();
    std::array<std::byte, 4> buffer{};
    auto bad = read_some(closed, buffer);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "Bad file descriptor");
    EXPECT_EQ(bad.error().code, EBADF);
}

}  // namespace
}  // namespace vistrel::platform
