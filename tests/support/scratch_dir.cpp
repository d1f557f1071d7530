/*
 * Gives a test its own folder under the system's temporary directory, and helpers to find fixtures
 * and to write and read files. The running test's name goes into the folder's name. The test's
 * result, looked up again on destruction, decides whether the folder stays.
 */
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace vistrel::testing {

namespace {

// Slashes, as in parameterised test names, would split the path: "All/Suite.Case/0" becomes
// "All_Suite.Case_0". With no test running the name is "test".
std::string sanitized_test_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
    for (char& c : name) {
        if (c == '/' || c == ' ') c = '_';
    }
    return name;
}

}  // namespace

ScratchDir::ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("vistrel-" + sanitized_test_name() + "-XXXXXX")).string();
    // mkdtemp fills in the six X's in place, so pattern is the real path only after success.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info != nullptr && info->result() != nullptr && info->result()->Failed()) {
        std::cerr << "scratch folder kept: " << path_ << '\n';
        return;
    }
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path fixture_dir() {
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("VISTREL_FIXTURES"); env != nullptr && *env != '\0') return env;
    return VISTREL_FIXTURE_DIR;
}

std::filesystem::path write_file(const std::filesystem::path& path, const std::string& content) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

}  // namespace vistrel::testing
