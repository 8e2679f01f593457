#pragma once

// What the release benchmarks share: the dictation controller's services with the tests' fakes
// for everything but what is measured, the log's lines, and the reading of their figures.
#include "Runtime/MainQueue.h"
#include "Runtime/linux/SystemEventLoop.h"
#include "Talverin/Dictation/DictationController.h"
#include "Talverin/Dictation/Services.h"
#include "fakes/ContextReadingFake.h"
#include "fakes/DuckingFake.h"
#include "fakes/KeyTappingFake.h"
#include "fakes/LanguageRecognizingFake.h"
#include "fakes/MicCapturingFake.h"
#include "fakes/PermissionWatchingFake.h"
#include "fakes/PillPresentingFake.h"
#include "fakes/SoundPlayingFake.h"
#include "fakes/TextInsertingFake.h"
#include "support/LogLines.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace talverin::bench {

// The key, the microphone, an editable field's context, the inserter, the pill, the sounds, the
// ducker, the permissions and the language recogniser are fakes; the caller gives the live
// draft and the cloud, and the encoders when the cloud is used.
struct ReleaseRig {
    std::shared_ptr<test::KeyTappingFake> keyTap = std::make_shared<test::KeyTappingFake>();
    std::shared_ptr<test::MicCapturingFake> mic = std::make_shared<test::MicCapturingFake>();
    std::shared_ptr<test::ContextReadingFake> reader = std::make_shared<test::ContextReadingFake>();
    std::shared_ptr<test::TextInsertingFake> inserter = std::make_shared<test::TextInsertingFake>();
    std::shared_ptr<Services> services = std::make_shared<Services>();

    ReleaseRig(std::shared_ptr<LiveDrafting> liveDraft, std::shared_ptr<Dictating> dictate) {
        reader->fallback.appName = "Notes";
        reader->fallback.bundleID = "org.example.Notes";
        reader->fallback.isEditable = true;
        services->keyTap = keyTap;
        services->mic = mic;
        services->liveDraft = std::move(liveDraft);
        services->context = reader;
        services->inserter = inserter;
        services->dictate = std::move(dictate);
        services->pill = std::make_shared<test::PillPresentingFake>();
        services->sounds = std::make_shared<test::SoundPlayingFake>();
        services->ducker = std::make_shared<test::DuckingFake>();
        services->permissions = std::make_shared<test::PermissionWatchingFake>();
        services->languageRecognizer = std::make_shared<test::LanguageRecognizingFake>();
    }

    // The controller over these services, for English without ticks, started.
    std::unique_ptr<DictationController> startController() {
        auto controller = std::make_unique<DictationController>(services);
        Settings settings;
        settings.languages = {"en"};
        settings.sounds = false;
        controller->settings = [settings] { return settings; };
        controller->start();
        return controller;
    }

    // The key is held for `seconds` after its press (the loop runs the whole hold), then
    // released; the loop runs until the text reached the inserter and the dictation's line was
    // logged. Answers the release's uptime, or nothing when either did not come.
    std::optional<double> holdAndRelease(SystemEventLoop& loop, const test::LogLines& log,
                                         double seconds) {
        const std::size_t dictations = log.starting("Dictation: ").size();
        const std::size_t insertions = inserter->insertions().size();
        loop.runUntil([] { return false; }, seconds);
        const double released = Clock::uptime();
        keyTap->sendRelease(released);
        if (!loop.runUntil([&] { return inserter->insertions().size() > insertions; }, 30) ||
            !loop.runUntil([&] { return log.starting("Dictation: ").size() > dictations; }, 10))
            return std::nullopt;
        return released;
    }
};

// The number after `label` in `line` ("wait for response 12 ms"); -1 when it is not there.
inline double millisecondsAfter(const std::string& line, const std::string& label) {
    std::smatch match;
    if (std::regex_search(line, match, std::regex(label + " (\\d+) ms")))
        return std::stod(match[1]);
    return -1;
}

inline double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace talverin::bench
