/*
 * Parses the preset answers once into a queue, which answer() then uses up from the front, logging
 * the request before it looks at the queue so that dialogs asked after the list ran dry are
 * recorded too.
 */
#include "app/shell/dialog_stub.hpp"

#include "json/write.hpp"
#include "platform/log.hpp"

#include <fstream>

namespace vistrel::app {

namespace {
constexpr const char* kModule = "dialog_stub";
}

std::optional<DialogStub> DialogStub::from_env(const platform::EnvLookup& env) {
    auto list = env("VISTREL_TEST_DIALOG_ANSWERS");
    if (!list) return std::nullopt;
    DialogStub stub;
    if (auto parsed = json::parse(*list); parsed && parsed->get_array() != nullptr) {
        for (auto& item : *parsed->get_array()) stub.answers_.push_back(std::move(item));
    } else {
        log::warn(kModule, "VISTREL_TEST_DIALOG_ANSWERS is not a JSON array; every dialog answers null");
    }
    stub.log_path_ = env("VISTREL_TEST_DIALOG_LOG").value_or(std::string());
    return stub;
}

std::string DialogStub::answer(bool save, const json::Value* options) {
    if (!log_path_.empty()) {
        json::Value line = json::Value::object();
        line.set("kind", save ? "save" : "open");
        line.set("options", options != nullptr ? *options : json::Value(nullptr));
        // The temporary stream closes at the end of this statement, so the line is in the file
        // before the answer goes out and a test can read it at once.
        std::ofstream(log_path_, std::ios::app) << json::to_string(line) << '\n';
    }
    if (answers_.empty()) return "null";
    std::string text = json::to_string(answers_.front());
    answers_.pop_front();
    return text;
}

}  // namespace vistrel::app
