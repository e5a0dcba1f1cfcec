/*
 * Turns UTF-8 into the engine's wide strings, groups digits with commas and draws the progress
 * line on standard error. A run calls plan once with its stages, then stage for each one and
 * update as work advances. update shows the line at most once a second. The overall percentage
 * weights each stage's own percentage by the planned weights, and the time left is extrapolated
 * from that percentage. finish, which stage also calls, closes a shown stage at 100%.
 */
#include "Console.h"

#include <cstdio>
#include <string>
#if defined(_WIN32)
#  include <io.h>
#  define isatty _isatty
#else
#  include <unistd.h>
#endif

namespace qrn {

std::wstring widen(const std::string& s)
{
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte give the number of continuation bytes: 0xxxxxxx has 0,
        // 110xxxxx 1, 1110xxxx 2 and 11110xxx 3. Any other lead byte is invalid.
        const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        bool ok = extra >= 0;
        for (int k = 1; ok && k <= extra; ++k) {
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) >> 6) != 2) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        // An invalid or cut-short sequence becomes U+FFFD and consumes one byte, so the next byte
        // is tried as a lead.
        if (!ok) {
            cp = 0xFFFD;
            i += 1;
        } else {
            i += static_cast<size_t>(extra) + 1;
        }
        if constexpr (sizeof(wchar_t) == 2) {
            // Example: U+1F600 minus 0x10000 is 0xF600, which gives the pair 0xD83D, 0xDE00.
            if (cp >= 0x10000) {
                cp -= 0x10000;
                out += static_cast<wchar_t>(0xD800 + (cp >> 10));
                out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
                continue;
            }
        }
        out += static_cast<wchar_t>(cp);
    }
    return out;
}

std::string withThousands(int64_t value)
{
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit whose remaining count is a multiple of three, so 1234567
        // gives 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

namespace {

std::string clock(double seconds)
{
    // Rounds to the nearest second, and hours appear only from 3600; for example, 3725.4 s gives
    // 1:02:05.
    const int64_t s = static_cast<int64_t>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return text;
}

} // namespace

Progress::Progress() : start_(Clock::now()), stageStart_(start_), lastShown_(start_), terminal_(isatty(2) != 0) {}

void Progress::plan(std::vector<Stage> stages) { stages_ = std::move(stages); }

void Progress::stage(const char* name)
{
    finish();
    stage_ = name;
    // The last planned stage with this name becomes current; a name not in the plan keeps the old
    // index.
    for (size_t k = 0; k < stages_.size(); ++k)
        if (std::string(stages_[k].name) == name) current_ = k;
    stageStart_ = Clock::now();
    lastShown_ = stageStart_;
    lastPoints_ = 0;
}

void Progress::update(double percent, int64_t points)
{
    // Kept even when the line is not shown, so finish can draw the last count.
    lastPoints_ = points;
    const auto now = Clock::now();
    // lastShown_ is reset at each stage start, so a stage's first line appears only after a
    // second.
    if (now - lastShown_ < std::chrono::seconds(1)) return;
    lastShown_ = now;
    show(percent, points);
}

void Progress::show(double percent, int64_t points)
{
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    lastPercent_ = percent;
    const double seconds = std::chrono::duration<double>(Clock::now() - stageStart_).count();
    const double elapsed = secondsSinceStart();
    const double rate = seconds > 0 ? points / seconds : 0;
    double total = 0, done = 0;
    for (size_t k = 0; k < stages_.size(); ++k) {
        total += stages_[k].weight;
        if (k < current_) done += stages_[k].weight;
    }
    if (current_ < stages_.size()) done += stages_[current_].weight * percent / 100;
    // Example: weights 0.1, 0.3, 0.2, 0.4 and 0.05 with the third stage at 50% give (0.4 + 0.1) /
    // 1.05, about 47.6%.
    const double overall = total > 0 ? 100 * done / total : percent;
    std::string left = "--:--";
    // The time left stays --:-- while the overall percentage is below 1.
    if (overall >= 1 && overall < 100) left = clock(elapsed * (100 - overall) / overall);
    else if (overall >= 100) left = clock(0);
    const size_t n = stages_.empty() ? 1 : stages_.size();
    // On a terminal the line starts with a carriage return and ends by clearing the rest of the
    // line, so it overwrites itself; otherwise each call prints a new line.
    std::fprintf(stderr, "%s[%zu/%zu] %-10s %5.1f%%  %13s points %11s/s | %5.1f%% in %s, about %s left%s",
                 terminal_ ? "\r" : "", std::min(current_ + 1, n), n, stage_, percent, withThousands(points).c_str(),
                 withThousands(static_cast<int64_t>(rate)).c_str(), overall, clock(elapsed).c_str(), left.c_str(),
                 terminal_ ? "\033[K" : "\n");
    std::fflush(stderr);
    shown_ = true;
}

void Progress::finish()
{
    if (shown_) {
        // A stage whose last line fell short of 100% ends with one at 100%. A terminal then gets
        // the newline its line lacked.
        if (lastPercent_ < 100) show(100, lastPoints_);
        if (terminal_) std::fputc('\n', stderr);
    }
    shown_ = false;
}

double Progress::secondsSinceStart() const
{
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

} // namespace qrn
