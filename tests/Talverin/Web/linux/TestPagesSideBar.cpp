// labels: webkit x11
// links: TalverinPagesWebKit
// The onboarding's side bar as the X server shows it: each step's dot a disc as wide as it is
// high, its digit inside it, and every step's name starting at one x, in either language.
#include "Talverin/Web/linux/PagesOnScreen.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

namespace talverin {
namespace {

class PagesSideBar : public test::PagesOnScreen, public testing::WithParamInterface<const char*> {};

TEST_P(PagesSideBar, DotsAreRoundAndNamesStartAtOneX) {
    setenv("LANGUAGE", GetParam(), 1);
    show("onboarding?step=3", Bridge::ViewRole::onboarding);
    ASSERT_TRUE(waitFor("document.fonts.status === 'loaded'"));
    const auto accent = nlohmann::json::parse(
        run("return JSON.stringify(getComputedStyle(document.documentElement)"
            ".getPropertyValue('--accent').match(/\\d+/g).slice(0, 3).map(Number));"));
    const auto isAccent = [&](std::uint32_t pixel) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(int(pixel >> (16 - 8 * i) & 0xFF) - accent[i].get<int>()) > 8)
                return false;
        return true;
    };
    // The names' starts, as laid out: the first character after each dot.
    const auto starts = nlohmann::json::parse(run(
        "return JSON.stringify([...document.querySelectorAll('.ob-nav-item')].map(item => {"
        " const dot = item.querySelector('.ob-nav-dot'); const r = document.createRange();"
        " let n = dot.nextSibling; while (n && !(n.nodeType === 3 && n.textContent)) n = n.nextSibling;"
        " r.setStart(n, 0); r.setEnd(n, 1); return r.getBoundingClientRect().left; }));"));
    ASSERT_EQ(starts.size(), 6u);
    for (const auto& x : starts)
        EXPECT_NEAR(x.get<double>(), starts[0].get<double>(), 0.5) << starts.dump();

    // The done and the current steps' discs: a run of the accent colour as long across the
    // disc's middle row as down its middle column, the white digit inside it. Judged once the
    // screen shows them.
    std::string verdict;
    const bool round = loop.runUntil(
        [&] {
            std::ostringstream out;
            for (int step = 1; step <= 3; ++step) {
                const auto dot = boxOf("document.querySelectorAll('.ob-nav-dot')[" +
                                       std::to_string(step - 1) + "]");
                const int cx = dot.x + dot.width / 2, cy = dot.y + dot.height / 2;
                const auto row = pixels({cx - 16, cy, 32, 1});
                const auto column = pixels({cx, cy - 16, 1, 32});
                const auto span = [&](const std::vector<std::uint32_t>& line) {
                    const auto first = std::find_if(line.begin(), line.end(), isAccent);
                    const auto last = std::find_if(line.rbegin(), line.rend(), isAccent);
                    return first == line.end() ? 0
                                               : int(line.rend() - last - (first - line.begin()));
                };
                const int across = span(row), down = span(column);
                // The digit's pixels are the ones in the middle row that are not the accent.
                const auto inside = std::count_if(row.begin() + (32 - across) / 2,
                                                  row.begin() + (32 + across) / 2,
                                                  [&](std::uint32_t p) { return !isAccent(p); });
                if (across < 20 || std::abs(across - down) > 2 || inside == 0)
                    out << "step " << step << ": " << across << " across, " << down << " high, "
                        << inside << " digit pixels; ";
            }
            verdict = out.str();
            return verdict.empty();
        },
        30);
    EXPECT_TRUE(round) << verdict;
}

INSTANTIATE_TEST_SUITE_P(Languages, PagesSideBar, testing::Values("en", "ru"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace talverin
