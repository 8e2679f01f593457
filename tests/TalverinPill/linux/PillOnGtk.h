#pragma once

#include "TalverinPill/PillFonts.h"
#include "TalverinPill/PillModel.h"
#include "TalverinPill/PillPanel.h"
#include "TalverinPill/linux/PillWindowDriverGtk.h"
#include "support/LinuxTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace talverin::test {

// A fixture with the pill as the product makes it, on the display GTK has open: the model,
// the GTK window driver and the panel, which measures its texts in the pill's own fonts.
class PillOnGtk : public ::testing::Test {
protected:
    void makePill() {
        auto made = PillWindowDriverGtk::create(model);
        ASSERT_TRUE(made.ok());
        driver = made.value();
        panel = std::make_unique<PillPanel>(
            model, driver, PillLang::en,
            [](std::string_view text, double size, double weight, bool tabular) {
                return PillFonts::width(text, size, weight, tabular);
            });
    }
    // The panel goes first, then its window, which the loop lets GTK take down.
    void TearDown() override {
        panel.reset();
        driver.reset();
        loop.runFor(0.05);
    }

    RealTimeLoop loop;
    std::shared_ptr<PillModel> model = std::make_shared<PillModel>();
    std::shared_ptr<PillWindowDriverGtk> driver;
    std::unique_ptr<PillPanel> panel;
};

} // namespace talverin::test
