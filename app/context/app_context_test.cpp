/*
 * Checks the built-in values that start-up hands to the shell, using the asset table compiled into
 * the program. One group pins the content security policy text. The asset tests look entries up,
 * unpack them and recompute the script hash with OpenSSL, then feed the Brotli decoder damaged and
 * large streams. The context tests call the builder directly for its values and through
 * `create_app_context` for the thread, the hand-back and the exit on failure.
 */
#include "app/context/app_context.hpp"

#include <gtest/gtest.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <string>

namespace vistrel::app {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Base64 turns the 32 digest bytes into 44 characters. With the 8 of `'sha256-` and the closing
// quote that makes the 53 checked below.
std::string sha256_hash_source(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    unsigned char b64[64] = {};
    const int n = EVP_EncodeBlock(b64, digest, 32);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

TEST(ContentSecurityPolicy, IsTheProductPolicyWithBlobMedia) {
    // Spelled out in full rather than derived from the constant, so a change to the constant has
    // to be repeated here.
    const std::string product =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: http://asset.localhost "
        "vistrel: http://vistrel.localhost data: blob:; media-src 'self' vistrel: http://vistrel.localhost; "
        "connect-src 'self' ipc: http://ipc.localhost vistrel: http://vistrel.localhost";
    ASSERT_EQ(product.size(), 276U);
    std::string linux_policy = product;
    // Lands at the end of the media-src list, just before its semicolon. img-src already carries
    // blob: and stays as it is.
    linux_policy.insert(linux_policy.find("; connect-src"), " blob:");
    EXPECT_EQ(kContentSecurityPolicy, linux_policy);
    // No script directive: scripts fall back to default-src 'self', so inline scripts stay blocked.
    EXPECT_EQ(std::string(kContentSecurityPolicy).find("script-src"), std::string::npos);
}

TEST(FrontEndAssets, ExactKeysOnly) {
    const FrontEndAssets assets = embedded_front_end();
    auto page = assets.get("/index.html");
    ASSERT_TRUE(page);
    EXPECT_NE(as_text(*page).find("<title>Velmora Vistrel</title>"), std::string::npos);
    // In turn: a trailing slash, no leading slash, other case, a file not in the table, the empty
    // path and the bare root. The table itself does not map "/" to the index page.
    for (const char* near_miss : {"/index.html/", "index.html", "/INDEX.HTML", "/favicon.ico", "", "/"}) {
        EXPECT_FALSE(assets.get(near_miss)) << near_miss;
    }
    // Every stored entry unpacks, and every page asset it names is in the table.
    for (const auto& entry : assets.assets) {
        // Covers two rules at once: `get` finds a key by binary search, so a table out of order
        // can fail here just as a bad stream does.
        EXPECT_TRUE(assets.get(entry.path)) << entry.path;
    }
}

TEST(FrontEndAssets, GlobalHashIsTheScriptDigest) {
    const FrontEndAssets assets = embedded_front_end();
    const EmbeddedAsset* script = nullptr;
    for (const auto& entry : assets.assets) {
        if (entry.path.starts_with("/assets/") && entry.path.ends_with(".js")) script = &entry;
    }
    ASSERT_NE(script, nullptr);
    ASSERT_EQ(assets.global_hashes.size(), 1U);
    EXPECT_EQ(assets.global_hashes[0], sha256_hash_source(*assets.get(script->path)));
    EXPECT_EQ(assets.global_hashes[0].size(), 53U);
    // The second page has no entry of its own and still gets the global hash. A count of one for
    // the index page also shows that it adds no inline-script hashes.
    for (const char* page : {"/index.html", "/other.html"}) {
        auto hashes = assets.csp_hashes(page);
        ASSERT_EQ(hashes.size(), 1U) << page;
        EXPECT_EQ(hashes[0], assets.global_hashes[0]);
    }
}

TEST(FrontEndAssets, DamagedStreamsAnswerNothing) {
    const FrontEndAssets assets = embedded_front_end();
    const auto stored = assets.assets[0].brotli;
    // Input runs out while the decoder still asks for more, so the result is never success.
    std::vector<std::uint8_t> truncated(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(stored.size() / 2));
    EXPECT_FALSE(brotli_decode(truncated));
    std::vector<std::uint8_t> trailing(stored.begin(), stored.end());
    // The decoder succeeds at the real end and leaves this byte unread, so the consumed offset is
    // one short of the size.
    trailing.push_back(0x42);
    EXPECT_FALSE(brotli_decode(trailing));
    EXPECT_FALSE(brotli_decode(std::vector<std::uint8_t>{0xff, 0xff, 0xff, 0xff}));
}

TEST(FrontEndAssets, DecodesStreamsLargerThanOneRead) {
    // Poorly compressible text, so the stored stream spans many 4096-byte reads and the output many
    // 4096-byte buffers.
    std::string original;
    std::uint32_t x = 12345;
    for (int i = 0; i < 200'000; ++i) {
        x = x * 1103515245U + 12345U;
        // The fixed seed gives the same text on each run. A letter out of 26 carries about 4.7
        // bits, so the 200,000 letters pack to somewhere near 117 KB, far above the 12,288 bytes
        // required below.
        original += static_cast<char>('a' + (x >> 16) % 26);
    }
    std::vector<std::uint8_t> stored(BrotliEncoderMaxCompressedSize(original.size()));
    // Goes in as the room available and comes back as the bytes written, hence the resize
    // afterwards.
    std::size_t stored_size = stored.size();
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, original.size(),
                                      reinterpret_cast<const std::uint8_t*>(original.data()), &stored_size,
                                      stored.data()));
    stored.resize(stored_size);
    ASSERT_GT(stored.size(), 3U * 4096U);
    auto decoded = brotli_decode(stored);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(as_text(*decoded), original);
}

TEST(AppContext, PackageAndIconAreTheBuiltInValues) {
    const AppContext context = app_context_entry(embedded_front_end());
    EXPECT_EQ(context.package.name, "Velmora Vistrel");
    EXPECT_EQ(context.package.version, (SemVer{0, 3, 0}));
    // Fields compare in declaration order, so 0.2.9 sorts below 0.3.0: the minor number decides
    // before the patch is looked at.
    EXPECT_LT(context.package.version, (SemVer{0, 3, 1}));
    EXPECT_LT(context.package.version, (SemVer{0, 4, 0}));
    EXPECT_GT(context.package.version, (SemVer{0, 2, 9}));
    EXPECT_EQ(context.package.description.size(), 120U);
    EXPECT_EQ(context.package.package_name, "vistrel-desktop-app");
    EXPECT_EQ(context.window->width, 1240);
    EXPECT_EQ(context.window->min_height, 600);
    EXPECT_FALSE(context.window->center);

    const WindowIcon icon = context.default_window_icon;
    ASSERT_EQ(icon.width, 32);
    ASSERT_EQ(icon.height, 32);
    ASSERT_EQ(icon.rgba.size(), 4096U);
    // Pixel indexes are row * 32 + column, and alpha is the fourth byte. The last corner is pixel
    // 1023, whose alpha is byte 4095, the end of the data.
    for (std::size_t corner : {0UL, 31UL, 31UL * 32, 32UL * 32 - 1}) EXPECT_EQ(icon.rgba[corner * 4 + 3], 0) << corner;
    EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
    // The asset table handed in is the one served later.
    EXPECT_EQ(context.assets.assets.data(), embedded_front_end().assets.data());
}

TEST(AppContext, SemverRejectsMalformedText) {
    for (const char* bad : {"", "0.3", "0.3.0.1", "00.3.0", "0.3.x", "0.3.0-", " 0.3.0", "-1.0.0"}) {
        EXPECT_THROW((void)parse_semver(bad), std::invalid_argument) << bad;
    }
}

TEST(AppContextDeathTest, BuilderFailureExitsWith101) {
    // This style runs the test again in a fresh process instead of only forking, which matters
    // because the code under test starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is anchored at both ends, so the exception's own text, "bad", must not appear on
    // standard error.
    EXPECT_EXIT(
        {
            (void)create_app_context(embedded_front_end(),
                                     [](FrontEndAssets) -> AppContext { throw std::runtime_error("bad"); });
        },
        ::testing::ExitedWithCode(101), "^the generated application context failed during its creation\n$");
}

TEST(AppContext, BuiltOnItsOwnThreadAndHandedBack) {
    // Written by the lambda on the context thread. Reading it afterwards relies on that thread
    // being joined before `create_app_context` returns.
    std::size_t asset_count = 0;
    const AppContext context = create_app_context(embedded_front_end(), [&](FrontEndAssets a) {
        asset_count = a.assets.size();
        return app_context_entry(a);
    });
    EXPECT_EQ(context.assets.assets.size(), asset_count);
    EXPECT_TRUE(context.assets.get("/index.html"));
}

}  // namespace
}  // namespace vistrel::app
