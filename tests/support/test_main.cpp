#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
    // Like our programs: a peer that closes a pipe must give EPIPE, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
