// A small coverage-guided driver for LLVMFuzzerTestOneInput, for compilers without libFuzzer here
// (clang 14 cannot compile GCC 12's <expected>, so the fuzz target is built with g++).
//
// The code under test is compiled with -fsanitize-coverage=trace-pc: every basic block calls
// __sanitizer_cov_trace_pc below, which marks an edge (previous block, this block) in a bitmap. An
// input that marks a new edge joins the corpus; new inputs are mutations and splices of corpus
// entries with JSON tokens mixed in. Address and undefined-behaviour sanitizers turn faults into
// aborts; the input at fault is written to the file given by -crash before the process dies.
//
//   json_fuzz_driver [-seconds N] [-crash FILE] [-seed N] [-save FOLDER] [corpus files or folders ...]
//
// With -save, every input that found new code is written to FOLDER (to seed later runs).

#include <array>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include <sanitizer/common_interface_defs.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr std::size_t map_size = 1U << 16;
std::array<std::uint8_t, map_size> edges{};
std::uintptr_t previous = 0;

const std::string* current_input = nullptr;
const char* crash_path = "json_fuzz-crash";
const char* save_dir = nullptr;

void save_entry(const std::string& input) {
    if (save_dir == nullptr) {
        return;
    }
    const std::string path = std::string(save_dir) + "/" + std::to_string(std::hash<std::string>{}(input));
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    }
}

void save_current_input() {
    if (current_input == nullptr) {
        return;
    }
    if (std::FILE* f = std::fopen(crash_path, "wb")) {
        std::fwrite(current_input->data(), 1, current_input->size(), f);
        std::fclose(f);
        std::fprintf(stderr, "json_fuzz: input at fault written to %s\n", crash_path);
    }
}

extern "C" void on_abort(int) {
    save_current_input();
    std::_Exit(1);
}

}  // namespace

extern "C" void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    const std::size_t edge = (pc ^ previous) & (map_size - 1);
    edges[edge] = static_cast<std::uint8_t>(edges[edge] + 1);
    previous = pc >> 1;
}

namespace {

const std::vector<std::string> seeds = {
    "",
    "null",
    "[1,-2,3.5e-7,18446744073709551616,-0,\"x\\n\\u00e9\\ud83d\\ude00\"]",
    R"({"name":"a","count":7,"total":1,"offset":-1,"index":2,"ratio":0.5,"note":null,"tags":["x"],)"
    R"("days":[true,false,true,false,true,false,true],"pair":["p",1],"mode":{"slow":null},)"
    R"("shape":{"type":"poly","points":[[0.1,0.2]],"closed":true,"label":"l"},)"
    R"("shapes":[{"type":"dot"},["circle",1,"fast"]],"enabled":true})",
    R"(["a",1,2,3,4,0.5,null,[],[true,true,true,true,true,true,true],["x",1],"fast",null,[],true])",
    R"({"radius":1e39,"mode":{"fast":{}},"type":"circle"})",
    R"({"state":"running","fps":2.5})",
    R"({"start":1,"label":"x","start":2})",
    "\"very_slow\"",
    "{\n  \"name\" : \"a\" ,\n  \"mode\" : \"SLOW\"\n}",
};

const std::vector<std::string> tokens = {
    "{", "}", "[", "]", ",", ":", "\"", "null", "true", "false", "-0", "1e39", "1e-50", "18446744073709551616",
    "-9223372036854775809", "4294967296", "0.1", "\\u0000", "\\ud83d", "\\udc00", "\\", "\xff", "\xc3\xa9",
    "\"type\"", "\"state\"", "\"name\"", "\"mode\"", "\"shape\"", "\"points\"", "\"radius\"", "\"circle\"",
    "\"poly\"", "\"dot\"", "\"slow\"", "{}", "[]", " ", "\n",
};

void load(const std::string& path, std::vector<std::string>& corpus) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = ::opendir(path.c_str())) {
            while (const dirent* e = ::readdir(dir)) {
                if (e->d_name[0] != '.') {
                    load(path + "/" + e->d_name, corpus);
                }
            }
            ::closedir(dir);
        }
        return;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return;
    }
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    data.resize(std::fread(data.data(), 1, data.size(), f));
    std::fclose(f);
    corpus.push_back(std::move(data));
}

std::string mutate(const std::vector<std::string>& corpus, std::mt19937_64& rng) {
    const auto pick = [&](std::size_t n) -> std::size_t { return rng() % n; };
    std::string s = corpus[pick(corpus.size())];
    const std::size_t rounds = 1 + pick(4);
    for (std::size_t r = 0; r < rounds; ++r) {
        const std::size_t pos = s.empty() ? 0 : pick(s.size() + 1);
        switch (pick(7)) {
            case 0:  // flip a byte
                if (!s.empty()) {
                    s[pick(s.size())] = static_cast<char>(rng());
                }
                break;
            case 1:  // delete a run
                if (!s.empty()) {
                    const std::size_t at = pick(s.size());
                    s.erase(at, 1 + pick(std::min<std::size_t>(8, s.size() - at)));
                }
                break;
            case 2:  // insert a token
                s.insert(pos, tokens[pick(tokens.size())]);
                break;
            case 3: {  // splice in part of another entry
                const std::string& other = corpus[pick(corpus.size())];
                if (!other.empty()) {
                    const std::size_t at = pick(other.size());
                    s.insert(pos, other.substr(at, 1 + pick(other.size() - at)));
                }
                break;
            }
            case 4:  // duplicate a run
                if (!s.empty()) {
                    const std::size_t at = pick(s.size());
                    s.insert(pos, s.substr(at, 1 + pick(std::min<std::size_t>(16, s.size() - at))));
                }
                break;
            case 5:  // change a digit
                for (std::size_t k = 0; k < s.size(); ++k) {
                    const std::size_t i = (pos + k) % s.size();
                    if (s[i] >= '0' && s[i] <= '9') {
                        s[i] = static_cast<char>('0' + pick(10));
                        break;
                    }
                }
                break;
            default:  // nest deeper
                s = std::string(1 + pick(140), '[') + s;
                break;
        }
    }
    if (s.size() > 4096) {
        s.resize(4096);
    }
    return s;
}

// Runs one input; true when it reached an edge never seen before.
bool run(const std::string& input, std::array<std::uint8_t, map_size>& seen) {
    edges.fill(0);
    previous = 0;
    current_input = &input;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    current_input = nullptr;
    bool fresh = false;
    for (std::size_t i = 0; i < map_size; ++i) {
        if (edges[i] != 0 && seen[i] == 0) {
            seen[i] = 1;
            fresh = true;
        }
    }
    return fresh;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 30;
    std::uint64_t seed = std::random_device{}();
    std::vector<std::string> corpus = seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "-crash" && i + 1 < argc) {
            crash_path = argv[++i];
        } else if (arg == "-save" && i + 1 < argc) {
            save_dir = argv[++i];
        } else if (arg == "-seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else {
            load(std::string(arg), corpus);
        }
    }
    __sanitizer_set_death_callback([] { save_current_input(); });
    std::signal(SIGABRT, on_abort);

    std::array<std::uint8_t, map_size> seen{};
    for (const std::string& s : corpus) {
        run(s, seen);
    }
    std::mt19937_64 rng(seed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uint64_t runs = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        for (int k = 0; k < 64; ++k, ++runs) {
            std::string input = mutate(corpus, rng);
            if (run(input, seen)) {
                save_entry(input);
                corpus.push_back(std::move(input));
            }
        }
    }
    std::size_t covered = 0;
    for (std::uint8_t b : seen) {
        covered += b;
    }
    std::printf("json_fuzz: %llu runs, %zu corpus entries, %zu edges, seed %llu, no faults\n",
                static_cast<unsigned long long>(runs), corpus.size(), covered, static_cast<unsigned long long>(seed));
    return 0;
}
