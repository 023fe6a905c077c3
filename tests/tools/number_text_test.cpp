// The report's number formats against printf's own, over the values the
// report prints and over random doubles of every magnitude: the same bytes,
// so a report reads as it did when printf wrote it. The JSON lines' numbers
// against nlohmann-json's, which writes the records built whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "text/json_writer.h"
#include "text/number_text.h"

namespace {

using namespace touchsim;

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    char text[600];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string Fixed(double value, int precision, int width) {
    std::string out = "<";  // appends, keeping what the line held
    AppendFixed(out, value, precision, width);
    return out;
}

void ExpectFixedAsPrintf(double value) {
    for (int precision : {0, 2, 3, 6})
        for (int width : {0, 10, 30})
            ASSERT_EQ("<" + Printf("%*.*f", width, precision, value), Fixed(value, precision, width))
                << "value " << Printf("%a", value) << ", precision " << precision;
}

TEST(NumberText, FixedAsPrintfOnTiesAndEdges) {
    const double kValues[] = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.0625, 0.0005, 0.0015,
                              1.0005, 2.675, 320.5, 240.25, 1e-300, 5e-324, 123456.789,
                              1e22, 1e60, 1e300, -1e300, std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    for (double value : kValues) ExpectFixedAsPrintf(value);
}

// Seeded: the same values on every run.
TEST(NumberText, FixedAsPrintfOnRandomDoubles) {
    std::mt19937_64 random(20261222);
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (i % 2) value = std::ldexp(static_cast<double>(bits >> 11), -int(bits % 64));  // 0 to 2^53
        if (!std::isfinite(value) || std::fabs(value) > 1e30) continue;
        ExpectFixedAsPrintf(value);
    }
    // Next to the ties of three decimals, and a few bits away from them.
    for (int i = 0; i < 20000; ++i) {
        double value = (static_cast<double>(random() % 100000000) + 0.5) / 1000;
        for (int step = 0; step < static_cast<int>(random() % 4); ++step)
            value = std::nextafter(value, (i % 2) ? 0.0 : 1e9);
        ExpectFixedAsPrintf(i % 3 ? value : -value);
    }
    // Times as the report prints them: microseconds in seconds.
    for (int i = 0; i < 20000; ++i) ExpectFixedAsPrintf((random() % 100000000000ull) / 1e6);
}

TEST(NumberText, IntegersHexAndPadding) {
    for (long long value : {0LL, 7LL, -7LL, 512LL, 99999LL, 123456LL, -2147483648LL,
                            std::numeric_limits<long long>::min(),
                            std::numeric_limits<long long>::max()})
        for (int width : {0, 5, 30}) {
            std::string out = "<";
            AppendInt(out, value, width);
            EXPECT_EQ("<" + Printf("%*lld", width, value), out);
        }
    for (unsigned value : {0u, 0xfu, 0x1fu, 0xabcu, 0xffffffffu}) {
        std::string out;
        AppendHex2(out, value);
        EXPECT_EQ(Printf("%02x", value), out);
    }
    std::string out = "sample ";
    const size_t start = out.size();
    out += "valid|down";
    PadTo(out, start, 28);
    EXPECT_EQ(Printf("sample %-28s", "valid|down"), out);
    out = "x";
    out += "a name longer than its field";
    PadTo(out, 1, 4);
    EXPECT_EQ("xa name longer than its field", out);
}

std::string AsJson(double value) {
    std::string out;
    AppendJsonNumber(out, value);
    return out;
}

// Rounded figures (whole thousandths, written by their digits) and any other
// double (written by nlohmann-json's own routine) come out as nlohmann-json
// dumps them: a spread of thousandths over the whole range written by their
// digits and its edges, and random doubles of every magnitude.
TEST(JsonNumber, IsWhatNlohmannJsonWrites) {
    std::vector<double> values = {0.0, 0.001, -0.001, 0.5, 1.0, -1.0, 99999.999, 100000.0,
                                  -100000.0, 100000.001, 1e-4, 1e15, 1e16, 123456789.125};
    for (long long k = -100000000; k <= 100000000; k += 9973) values.push_back(k / 1000.0);
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        const double magnitude = std::pow(10.0, std::uniform_real_distribution<double>(-8, 18)(random));
        values.push_back((i % 2 ? -1 : 1) * magnitude);
        values.push_back(std::round(magnitude * 1000) / 1000);
    }
    for (double value : values)
        ASSERT_EQ(nlohmann::ordered_json(value).dump(), AsJson(value)) << Printf("%a", value);
    EXPECT_EQ("null", AsJson(std::nan("")));
}

}  // namespace
