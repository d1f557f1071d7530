#include "platform/address_mask.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vistrel::platform {
namespace {

struct Case {
    const char* name;
    std::string text;
    std::string shown;
};

// Addresses written with their scheme, anywhere in a text.
TEST(MaskAddressSecrets, UserInformationAndQueryValuesOfEveryAddress) {
    const std::vector<Case> cases{
        {"user and password", "rtsp://admin:secret@10.0.0.2:554/live", "rtsp://***@10.0.0.2:554/live"},
        {"user only", "rtsp://admin@cam/live", "rtsp://***@cam/live"},
        {"no secrets", "rtsp://cam.local/stream", "rtsp://cam.local/stream"},
        {"query values", "http://cam/video.cgi?user=admin&pwd=s3cret", "http://cam/video.cgi?user=***&pwd=***"},
        {"query value without a name, empty value", "http://cam/snap?token&x=&y=1", "http://cam/snap?***&x=&y=***"},
        {"both, fragment kept", "https://u:p@cam/a?key=k1#view", "https://***@cam/a?key=***#view"},
        {"inside a message", "connection to rtsp://u:p@cam/1 failed: refused",
         "connection to rtsp://***@cam/1 failed: refused"},
        {"the tool's address: error form", "http://cam/v.cgi?pwd=s3cret: Server returned 401 Unauthorized",
         "http://cam/v.cgi?pwd=***: Server returned 401 Unauthorized"},
        {"two addresses", "http://a:b@h1/x and https://c:d@h2/y?q=1", "http://***@h1/x and https://***@h2/y?q=***"},
        // The last "@" ends the user information: a password typed with an unescaped "/", "?" or "@"
        // is hidden whole, and never taken for the path or the query.
        {"password with slash and at", "rtsp://u:pa/ss@w@cam/1", "rtsp://***@cam/1"},
        {"password with question mark", "rtsp://u:p?w=x@cam/1?a=b", "rtsp://***@cam/1?a=***"},
        {"quoted", "could not open \"rtmp://u:p@host/app\"", "could not open \"rtmp://***@host/app\""},
        {"single-quoted", "'rtsp://u:p@cam'", "'rtsp://***@cam'"},
        {"line end", "rtsp://u:p@cam\nnext", "rtsp://***@cam\nnext"},
        {"NUL ends an address", std::string("rtsp://u:p@cam\0x@y", 18), std::string("rtsp://***@cam\0x@y", 18)},
        {"empty user information", "rtsp://@cam/1", "rtsp://@cam/1"},
        {"no scheme, no own address", "user:pass@host", "user:pass@host"},
        {"scheme and nothing more", "ends with rtsp://", "ends with rtsp://"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mask_address_secrets(c.text), c.shown);
    }
}

// The source's own address echoed by the tool without its scheme.
TEST(MaskAddressSecrets, TheOwnAddressWithoutItsScheme) {
    struct OwnCase {
        const char* name;
        std::string own;
        std::string text;
        std::string shown;
    };
    const std::string camera = "rtsp://admin:s3cret@cam.local:554/live?x=1";
    const std::vector<OwnCase> cases{
        {"the full address", camera, camera + ": Connection refused", "rtsp://***@cam.local:554/live?x=***: Connection refused"},
        {"the user information", camera, "[tcp @ 0x1] admin:s3cret@cam.local:554 failed",
         "[tcp @ 0x1] ***@cam.local:554 failed"},
        {"twice", camera, "admin:s3cret then admin:s3cret", "*** then ***"},
        {"password holding a slash", "rtsp://u:pa/ss@cam:554/live", "u:pa/ss@cam:554: Connection timed out",
         "***@cam:554: Connection timed out"},
        {"query string", "http://cam/video.cgi?user=admin&pwd=s3cret",
         "cam/video.cgi?user=admin&pwd=s3cret: 401 Unauthorized", "cam/video.cgi?user=***&pwd=***: 401 Unauthorized"},
        {"an address without scheme", "admin:pw@cam/live", "admin:pw@cam refused", "***@cam refused"},
        // A bare user name is left readable: hiding every "admin" would garble messages.
        {"user name only", "rtsp://admin@cam/live", "admin: rtsp://admin@cam/live", "admin: rtsp://***@cam/live"},
        {"no secrets", "rtsp://cam/live", "Connection refused", "Connection refused"},
        {"another address of any kind", "/v.mkv", "http://u:p@example.invalid/x failed",
         "http://***@example.invalid/x failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mask_address_secrets(c.text, c.own), c.shown);
    }
}

}  // namespace
}  // namespace vistrel::platform
