/*
 * Checks the Base64 encoder in both its forms, the one returning a string and the one writing to a
 * caller's buffer, against fixed vectors and against the coreutils tool. Neither form takes a
 * length: the source ends at its first zero byte, so the random data must not contain one.
 * encode_into_exact_buffer sizes the buffer for the second form, and coreutils_base64 supplies the
 * reference text with the padding stripped.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <sys/wait.h>

#include "base_lib/CBase64.h"

namespace {

const unsigned char* bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Encodes into a buffer of exactly the documented size, so an overrun shows under ASan.
std::string encode_into_exact_buffer(const std::string& src) {
    const std::size_t n = src.size();
    // Each full group of 3 bytes gives 4 characters, a rest of 1 or 2 bytes gives 2 or 3, and the
    // last 1 is the terminator: 4 bytes need 4 + 2 + 1 = 7.
    const std::size_t need = n / 3 * 4 + (n % 3 == 0 ? 0 : n % 3 + 1) + 1;
    std::unique_ptr<char[]> dst(new char[need]);
    CBase64::Base64(bytes(src.c_str()), dst.get());
    return std::string(dst.get());
}

TEST(CBase64, RfcVectorsWithoutPadding) {
    // RFC 4648 section 10, with the '=' padding left off.
    const struct {
        const char *in, *out;
    } cases[] = {
        {"", ""},           {"f", "Zg"},         {"fo", "Zm8"},       {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
        {"ab", "YWI"},      {"a", "YQ"},         {"\xFF", "/w"},      {"\xFB\xFF", "+/8"},
    };
    // The bytes above 0x7F catch sign extension: 0xFF splits into 111111 and 110000, the values 63
    // and 48, hence "/w".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CBase64::Base64(bytes(c.in)), c.out);
        EXPECT_EQ(encode_into_exact_buffer(c.in), c.out);
    }
    EXPECT_EQ(CBase64::Base64(nullptr), "");
    const unsigned char withZero[] = {'h', 'i', 0, 'x'};
    EXPECT_EQ(CBase64::Base64(withZero), "aGk") << "a zero byte ends the source";
}

TEST(CBase64, EncodeCharCoversTheAlphabetAndPadsAbove63) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned v = 0; v < 64; ++v) EXPECT_EQ(Base64EncodeChar(static_cast<unsigned char>(v)), alphabet[v]);
    EXPECT_EQ(Base64EncodeChar(64), '=');
    EXPECT_EQ(Base64EncodeChar(255), '=');
}

// coreutils' base64 is an independent encoder; its output without '=' must match ours.
std::string coreutils_base64(const std::string& data) {
    char tmpl[] = "/tmp/quendel_b64_XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) return "?";
    FILE* f = ::fdopen(fd, "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    std::string cmd = std::string("base64 -w0 ") + tmpl;
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    if (p) {
        char buf[512];
        std::size_t k;
        while ((k = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, k);
        // "?" is not in the Base64 alphabet, so a failed run can't match and shows up as a test
        // failure.
        if (::pclose(p) != 0) out = "?";
    }
    std::remove(tmpl);
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

TEST(CBase64, RandomBytesMatchCoreutils) {
    if (std::system("base64 --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no base64 tool";
    std::mt19937 rng(4648);
    for (int len = 1; len <= 40; ++len) {
        std::string data(static_cast<std::size_t>(len), '\0');
        for (auto& ch : data) ch = static_cast<char>(1 + rng() % 255);  // no zero bytes
        SCOPED_TRACE(len);
        EXPECT_EQ(CBase64::Base64(bytes(data.c_str())), coreutils_base64(data));
        EXPECT_EQ(encode_into_exact_buffer(data), coreutils_base64(data));
    }
}

}  // namespace
