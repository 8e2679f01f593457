// labels: webkit
// links: TalverinPagesWebKit
// The popover page driven as a user drives it, against a Bridge wired to fakes.
#include "Talverin/Web/linux/PagesHarness.h"
#include "TalverinPill/PillCopy.h"

#include <chrono>

namespace talverin {
namespace {

using Pages = test::PagesHarness;

// Drives the popover page the way a user would, with clicks, typed and submitted text and native
// events. It then checks two things: what the page draws, and what reaches the fakes behind the
// Bridge (stored defaults, the history store, the key tap, permissions, the microphone, and the
// insert and copy answers). Every test arranges native state, calls show("popover"), and then
// alternates page actions with waits. waitFor and waitForText poll the page, and waitForNative
// polls the fakes, because each side answers the other asynchronously. Tests that need an answer
// held open assign a fresh Promise before the click that uses it, and resolve it only after
// checking the state in between.
HistoryItem dictation(std::string clean, std::chrono::system_clock::time_point when,
                      std::string raw = {}) {
    // Only the text and the time vary between items; the other fields stay fixed. Raw text
    // defaults to the clean text, so an item made without it has both texts equal.
    return {HistoryItem::newID(),
            Wire::Date(when),
            "Editor",
            "",
            clean,
            raw.empty() ? clean : raw,
            true,
            DictationMode::clean};
}

TEST_F(Pages, TheMainPageDrawsTheNativeStateAndItsLanguage) {
    // LANGUAGE is set before the page is shown, so it is drawn in Russian; the expected strings
    // and the document's lang follow from it.
    setenv("LANGUAGE", "ru", 1);
    // Five space-separated words, so words today reads 5 in the Russian plural form.
    history->append(dictation("раз два три четыре пять", Clock::now()));
    show("popover");
    EXPECT_EQ(text("#words-today"), "5 слов сегодня");
    EXPECT_EQ(text("[data-tab=settings]"), "Настройки");
    EXPECT_EQ(run("return document.documentElement.lang;"), "ru");
}

TEST_F(Pages, ASettingIsStoredAndWhatTheNativeSideChangesComesBack) {
    show("popover");
    // The settings controls are reached only after switching to their tab.
    click("[data-tab=settings]");

    click("[data-setting=theme] [data-value=dark]");
    // Wait for the stored defaults first; the page's own echo (the theme attribute and the
    // selected button) is checked afterwards.
    ASSERT_TRUE(waitForNative([&] { return stored().value("theme", "") == "dark"; }));
    EXPECT_EQ(waitForText("document.documentElement.dataset.theme", "dark"), "dark");
    EXPECT_EQ(waitForText("document.querySelector('[data-setting=theme] .selected').dataset.value",
                          "dark"),
              "dark");

    // Surrounding spaces and upper case are dropped, so " DE " is stored as "de", after the two
    // languages already in the list.
    submit("[data-add=languages]", " DE ");
    ASSERT_TRUE(waitForNative([&] {
        return stored().value("languages", nlohmann::json()) == nlohmann::json{"ru", "en", "de"};
    }));
    // A tag that is no language is refused with the reason on screen, and nothing is stored:
    // letters that name no language as much as a malformed tag.
    const struct {
        const char* typed;
        const char* said;
    } refused[] = {
        {"d3", "A language is two or three letters from a to z."},
        {"zz", "“zz” is not a language code. Use one such as de (German) or uk (Ukrainian)."},
        {" XX ", "“xx” is not a language code. Use one such as de (German) or uk (Ukrainian)."},
        {"und", "“und” is not a language code. Use one such as de (German) or uk (Ukrainian)."},
    };
    // Each case first removes older toasts, so the toast awaited is the one this submission
    // raised; " XX " shows that trimming and lowering happen before the code is judged.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.typed);
        run("document.querySelectorAll('.toast').forEach(e => e.remove()); return 'ok';");
        submit("[data-add=languages]", c.typed);
        EXPECT_EQ(waitForText("document.querySelector('.toast-error .toast-text')?.innerText",
                              c.said),
                  c.said);
    }
    // After all four refusals the list is exactly what it was before them.
    EXPECT_EQ(stored()["languages"], (nlohmann::json{"ru", "en", "de"}));
    run("document.querySelectorAll('.toast').forEach(e => e.remove()); return 'ok';");

    // A word the native side does not keep (too long) is said to be lost, and stays in its field.
    const std::string tooLong(Settings::maxWordLength + 1, 'x');
    // One letter over Settings::maxWordLength, the shortest word the native side refuses.
    submit("[data-add=words]", tooLong);
    // Toasts were cleared just before, so exactly one error toast means this submission failed
    // once.
    EXPECT_TRUE(waitFor("document.querySelectorAll('.toast-error').length === 1"));
    EXPECT_EQ(run("return document.querySelector('[data-add=words]').value;"), tooLong);
    submit("[data-add=words]", "Kubernetes");
    // Exactly one stored word proves the too-long one was never kept alongside it.
    ASSERT_TRUE(
        waitForNative([&] { return stored().value("words", nlohmann::json()).size() == 1; }));
    EXPECT_EQ(stored()["words"], nlohmann::json{"Kubernetes"});

    // A change made on the native side reaches the page through the "settings" event.
    bridge->updateSettings({.sounds = false, .pillSpot = PillSpot::topRight});
    // waitForText compares text, so the checkbox state is read back as the string "false".
    EXPECT_EQ(waitForText("document.querySelector('[data-setting=sounds]').checked", "false"),
              "false");
    // PillSpot::topRight is shown on the page as the spot "tr".
    EXPECT_EQ(waitForText("document.querySelector('.spot.selected').dataset.spot", "tr"), "tr");
    // Sounds were switched off natively; one click turns them on again, which shows the page
    // clicked from its updated state.
    click("[data-setting=sounds]");
    EXPECT_TRUE(waitForNative([&] { return bridge->settings().sounds; }));

    // The page's "ml" spot is stored as PillSpot::middleLeft.
    click("[data-spot=ml]");
    EXPECT_TRUE(waitForNative([&] { return bridge->settings().pillSpot == PillSpot::middleLeft; }));
}

TEST_F(Pages, AReplacementIsAddedAndRemoved) {
    show("popover");
    click("[data-tab=settings]");
    // The replacement's target is filled in without submitting; submitting the source field then
    // sends both halves as one rule.
    run("document.querySelector('[data-add=to]').value = ':)'; return 'ok';");
    submit("[data-add=from]", "smiley");
    ASSERT_TRUE(waitForNative([&] { return bridge->settings().replacements.size() == 1; }));
    EXPECT_EQ(bridge->settings().replacements[0], (Replacement{"smiley", ":)"}));
    EXPECT_EQ(waitForText("document.querySelector('.rule-from').innerText", "smiley"), "smiley");
    // Removing the rule's chip empties the native list again.
    click(".rule .chip-remove");
    EXPECT_TRUE(waitForNative([&] { return bridge->settings().replacements.empty(); }));
}

TEST_F(Pages, AHoldKeyIsCapturedAndItsCaveatShown) {
    // A running key tap is what lets a capture begin; without it the native side refuses, as in
    // the test below.
    keyTap.start();
    show("popover");
    click("[data-tab=settings]");
    click("#capture-key");
    // Both sides must agree that the capture is live before a key is sent into it.
    ASSERT_TRUE(waitForNative([&] { return keyTap.isCapturing(); }));
    EXPECT_TRUE(waitFor("document.querySelector('.key-status.status-live')"));

    // The fake tap reports Left Shift as the captured key.
    keyTap.sendCapture(KeyCaptureResult::accepted(HoldKey::leftShift));
    ASSERT_TRUE(waitForNative([&] { return bridge->settings().holdKey == HoldKey::leftShift; }));
    // The key is stored by its name, "leftShift".
    EXPECT_EQ(stored()["holdKey"], "leftShift");
    EXPECT_EQ(waitForText("document.getElementById('hold-key').innerText", "Left Shift"),
              "Left Shift");
    // Left Shift is one of the keys that carry a warning note about shortcuts.
    EXPECT_EQ(text(".note-warn"),
              "This key is part of many shortcuts; holding it may trigger them.");
    // The pill's hover names the key as the page does.
    EXPECT_EQ(text("#hold-key"), PillCopy::keyName(HoldKey::leftShift, PillLang::en));

    // X11 hands the key tap F13 to F20 whatever has the focus: no caveat about password fields.
    click("#capture-key");
    ASSERT_TRUE(waitForNative([&] { return keyTap.isCapturing(); }));
    // The user presses the key once the page says it listens.
    ASSERT_TRUE(waitFor("document.querySelector('.key-status.status-live')"));
    // F16 carries no caveat, so the warning note turns hidden.
    keyTap.sendCapture(KeyCaptureResult::accepted(HoldKey::f16));
    ASSERT_TRUE(waitForNative([&] { return bridge->settings().holdKey == HoldKey::f16; }));
    EXPECT_EQ(waitForText("document.getElementById('hold-key').innerText", "F16"), "F16");
    // hidden is read back as the string "true", since run returns text.
    EXPECT_EQ(run("return String(document.querySelector('.note-warn').hidden);"), "true");

    // A preset without a caveat hides it again.
    click("[data-key=rightCommand]");
    // Choosing a preset button stores the key the same way a capture does.
    ASSERT_TRUE(waitForNative([&] { return bridge->settings().holdKey == HoldKey::rightCommand; }));
    EXPECT_TRUE(waitFor("document.querySelector('.note-warn').hidden"));
}

// A capture ends with the screen that shows it: left for another tab or hidden with the popover,
// it stops and the section says nothing of it any more, so a lone modifier tapped later
// anywhere is never taken for the new hold key.
TEST_F(Pages, ACaptureEndsWhenItsSectionIsLeft) {
    // The key tap runs, so each capture really starts and can be seen to stop.
    keyTap.start();
    show("popover");
    // The hold key before any capture; no case may change it.
    const HoldKey before = bridge->settings().holdKey;
    const struct {
        const char* name;
        // Each case leaves the capture's screen in a different way while the capture is live.
        std::function<void()> leave;
    } cases[] = {
        {"another tab", [&] { click("[data-tab=history]"); }},
        {"the popover hidden", [&] { bridge->send(Wire::Event::hidden()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        click("[data-tab=settings]");
        click("#capture-key");
        ASSERT_TRUE(waitForNative([&] { return keyTap.isCapturing(); }));
        c.leave();
        // Leaving must end the capture on the native side, not only on the page.
        ASSERT_TRUE(waitForNative([&] { return !keyTap.isCapturing(); }));
        // With no capture listening, the fake reports that the tapped key was not taken.
        EXPECT_FALSE(keyTap.sendCapture(KeyCaptureResult::accepted(HoldKey::leftShift)));
        // The popover is brought back before the next step, so the settings tab can be opened
        // again and each case starts from a visible popover.
        bridge->send(Wire::Event::shown());
        click("[data-tab=settings]");
        EXPECT_EQ(
            waitForText("document.getElementById('capture-key').innerText", "Choose another key…"),
            "Choose another key…");
        // The live status no longer shows.
        EXPECT_EQ(run("return String(!!document.querySelector('.key-status.status-live'));"),
                  "false");
        // The hold key is still the one from before the capture.
        EXPECT_EQ(bridge->settings().holdKey, before);
    }
}

TEST_F(Pages, ACaptureThatCannotStartSaysWhy) {
    // No key tap runs: the native side answers noKeyTap.
    show("popover");
    click("[data-tab=settings]");
    click("#capture-key");
    // The native refusal turns into this status line under the button.
    EXPECT_EQ(waitForText("document.querySelector('.key-status').innerText.trim()",
                          "Keys cannot be read right now, so no key can be chosen."),
              "Keys cannot be read right now, so no key can be chosen.");
    // The button keeps its idle label, since no capture began.
    EXPECT_EQ(text("#capture-key"), "Choose another key…");
}

TEST_F(Pages, TheHistoryIsSearchedPagedAndFollowsLiveChanges) {
    const auto start = Clock::now() - std::chrono::hours(1);
    // 35 items, one second apart; i % 10 == 3 adds "needle" to notes 3, 13, 23 and 33, giving four
    // matches.
    for (int i = 0; i < 35; ++i)
        history->append(dictation("note " + std::to_string(i) + (i % 10 == 3 ? " needle" : ""),
                                  start + std::chrono::seconds(i)));
    show("popover");
    const std::string count = "document.querySelectorAll('.item').length";
    // A page holds 30 items, newest first, so "note 34" is on top.
    EXPECT_EQ(waitForText(count, "30"), "30");
    EXPECT_EQ(text(".item .item-text"), "note 34");

    click("#history-more");
    // The remaining five come in below, the oldest ("note 0") last, and the button hides because
    // nothing older is left.
    EXPECT_EQ(waitForText(count, "35"), "35");
    EXPECT_EQ(run("return document.querySelector('.item:last-child .item-text').innerText;"),
              "note 0");
    EXPECT_TRUE(waitFor("document.getElementById('history-more').hidden"));

    // The search narrows the list to the four notes with "needle".
    type("#history-search", "needle");
    EXPECT_EQ(waitForText(count, "4"), "4");

    // A new dictation that matches the search appears on top; one that does not stays out.
    auto fresh = dictation("fresh needle", Clock::now());
    // Live additions pass through the search: "fresh needle" matches and goes on top, "unrelated"
    // does not, so 4 becomes 5.
    bridge->addHistory(fresh);
    bridge->addHistory(dictation("unrelated", Clock::now()));
    EXPECT_EQ(waitForText(count, "5"), "5");
    EXPECT_EQ(text(".item .item-text"), "fresh needle");

    // The store drops the item first; the event only tells the page, which takes its row away.
    history->deleteItem(fresh.id);
    bridge->send(Wire::Event::historyRemoved(fresh.id));
    EXPECT_EQ(waitForText(count, "4"), "4");

    // Deleting from the page removes the top needle row from the store too, leaving three matches
    // there.
    click(".item [data-action=delete]");
    EXPECT_EQ(waitForText(count, "3"), "3");
    EXPECT_EQ(history->list(std::string("needle"), std::nullopt, std::nullopt).size(), 3u);

    type("#history-search", "");
    // An empty search brings back the first page of 30 rows.
    EXPECT_EQ(waitForText(count, "30"), "30");
    click("#history-clear");
    // Clearing needs the confirming click; afterwards the store is empty and words today falls to
    // 0.
    click("#history-clear-yes");
    EXPECT_EQ(waitForText(count, "0"), "0");
    EXPECT_TRUE(history->list(std::nullopt, std::nullopt, std::nullopt).empty());
    EXPECT_EQ(waitForText("document.getElementById('words-today').innerText", "0 words today"),
              "0 words today");
}

// A history event adds or removes the one row it names: every other row stays the element it
// was, and a full page pushes its oldest row out to "Show older" instead of growing.
TEST_F(Pages, AHistoryEventTouchesOnlyTheRowItNames) {
    const auto start = Clock::now() - std::chrono::hours(1);
    std::vector<HistoryItem> items;
    // Exactly 30 items, one full page, so any addition must push a row out.
    for (int i = 0; i < 30; ++i) {
        items.push_back(dictation("note " + std::to_string(i), start + std::chrono::seconds(i)));
        history->append(items.back());
    }
    show("popover");
    const std::string count = "document.querySelectorAll('.item').length";
    ASSERT_EQ(waitForText(count, "30"), "30");
    // Every row drawn now gets an expando property; a row replaced by a new element lacks it.
    run("document.querySelectorAll('.item').forEach(e => { e.__drawn = true; }); return 'ok';");
    // Lists the text of rows that are not marked, joined with "|"; an empty string means no row
    // was redrawn.
    const std::string redrawn =
        "[...document.querySelectorAll('.item')].filter(e => !e.__drawn)"
        ".map(e => e.querySelector('.item-text').innerText).join('|')";

    bridge->addHistory(dictation("fresh", Clock::now()));
    EXPECT_EQ(waitForText("document.querySelector('.item .item-text').innerText", "fresh"),
              "fresh");
    EXPECT_EQ(run("return " + redrawn + ";"), "fresh");
    // Still 30 rows: the oldest, "note 0", went out, so "note 1" is last and "Show older" appears.
    EXPECT_EQ(run("return String(" + count + ");"), "30");
    EXPECT_EQ(run("return document.querySelector('.item:last-child .item-text').innerText;"),
              "note 1");
    EXPECT_TRUE(waitFor("!document.getElementById('history-more').hidden"));

    // Removing "note 15" leaves 29 rows, and only "fresh" is unmarked, so nothing else was
    // redrawn.
    history->deleteItem(items[15].id);
    bridge->send(Wire::Event::historyRemoved(items[15].id));
    EXPECT_EQ(waitForText(count, "29"), "29");
    EXPECT_EQ(run("return " + redrawn + ";"), "fresh");

    // The row pushed out comes back with the older ones.
    click("#history-more");
    EXPECT_EQ(waitForText(count, "30"), "30");
    EXPECT_EQ(run("return document.querySelector('.item:last-child .item-text').innerText;"),
              "note 0");
    // 29 rows plus "note 0" make 30; "note 0" is a new element, so the unmarked rows are
    // "fresh|note 0".
    EXPECT_EQ(run("return " + redrawn + ";"), "fresh|note 0");
}

TEST_F(Pages, InsertingAgainShowsItsOutcome) {
    struct Case {
        // The outcome the native side answers, and the status line the page must draw for it.
        InsertOutcome outcome;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {InsertOutcome::inserted(), "Inserted"},
        {InsertOutcome::copiedOnly(), "Copied to the clipboard: paste it with Ctrl+V"},
        {InsertOutcome::refused(RefuseReason::secureField),
         "Not inserted: the field is a password field"},
    };
    history->append(dictation("clean text", Clock::now(), "raw text"));
    show("popover");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // A fresh, unresolved promise holds each insertion open, so the disabled button can be
        // seen in between.
        insertAnswer = Promise<InsertOutcome>();
        click("[data-action=insertAgain]");
        ASSERT_TRUE(waitForNative([&] { return !inserted.empty(); }));
        // The clean text is inserted, not the raw one.
        EXPECT_EQ(inserted.back(), "clean text");
        // The button waits for the outcome.
        EXPECT_EQ(
            run("return String(document.querySelector('[data-action=insertAgain]').disabled);"),
            "true");
        // Resolving ends the insertion; the page then draws the outcome's text under the item.
        insertAnswer.resolve(c.outcome);
        EXPECT_EQ(waitForText("document.querySelector('.item-status').innerText", c.shown),
                  c.shown);
        // Cleared, so the next case's wait sees only its own insertion.
        inserted.clear();
    }
}

TEST_F(Pages, CopyingAndAddingAWordUseTheChosenText) {
    const auto item = dictation("Clean words", Clock::now(), "raw words");
    history->append(item);
    show("popover");
    // copyRaw copies the raw text and copy the clean one; the recorded order checks each button's
    // text.
    click("[data-action=copyRaw]");
    ASSERT_TRUE(waitForNative([&] { return copied.size() == 1; }));
    click("[data-action=copy]");
    ASSERT_TRUE(waitForNative([&] { return copied.size() == 2; }));
    EXPECT_EQ(copied, (std::vector<std::string>{"raw words", "Clean words"}));

    click("[data-action=addWord]");
    // addWord opens a field; the word is stored trimmed, and its item's status confirms it.
    submit("[data-add=word]", " Talverin ");
    ASSERT_TRUE(waitForNative([&] { return bridge->settings().words.size() == 1; }));
    EXPECT_EQ(bridge->settings().words[0], "Talverin");
    EXPECT_EQ(waitForText("document.querySelector('.item-status').innerText",
                          "Added “Talverin” to your words"),
              "Added “Talverin” to your words");
}

// "Copied" says what has happened: it waits for the copy to be over (the write may wait
// behind an insertion), a failed copy says so, and no note outlives the popover's closing.
TEST_F(Pages, CopiedIsSaidOnlyOnceTheCopyIsOverAndOnlyWhileThePopoverStaysOpen) {
    history->append(dictation("Clean words", Clock::now()));
    show("popover");
    const std::string note = "document.querySelector('.item-status')?.innerText";

    // The copy stays unanswered until resolve, so the page cannot know yet whether it worked.
    copyAnswer = Promise<Bridge::CopyFailure>();
    click("[data-action=copy]");
    ASSERT_TRUE(waitForNative([&] { return copied.size() == 1; }));
    // A round trip through the page after the command arrived: still nothing said.
    EXPECT_EQ(run("return String(" + note + ");"), "undefined");
    // No failure means the copy worked, and only then does "Copied" appear.
    copyAnswer->resolve(std::nullopt);
    EXPECT_EQ(waitForText(note, "Copied"), "Copied");

    // Hiding the popover clears the note, and showing it again does not bring it back.
    bridge->send(Wire::Event::hidden());
    EXPECT_EQ(waitForText("String(" + note + ")", "undefined"), "undefined");
    bridge->send(Wire::Event::shown());
    EXPECT_EQ(run("return String(" + note + ");"), "undefined");

    // Older toasts are removed so the checks below see only this failure's toast.
    run("document.querySelectorAll('.toast').forEach(e => e.remove()); return 'ok';");
    copyAnswer = Promise<Bridge::CopyFailure>();
    click("[data-action=copy]");
    ASSERT_TRUE(waitForNative([&] { return copied.size() == 2; }));
    // A failure text gives "Not copied" under the item, and an error toast with that text in
    // parentheses; no success toast appears.
    copyAnswer->resolve(std::string("not taken"));
    EXPECT_EQ(waitForText(note, "Not copied"), "Not copied");
    EXPECT_EQ(text(".toast-error .toast-text"), "Something went wrong: not copied (not taken)");
    EXPECT_EQ(run("return String(document.querySelectorAll('.toast-ok').length);"), "0");

    // Insert again closes the popover before it answers: its outcome is not kept for later.
    bridge->send(Wire::Event::hidden());
    // The popover is already hidden when the insertion is asked for and when it is answered.
    insertAnswer = Promise<InsertOutcome>();
    click("[data-action=insertAgain]");
    ASSERT_TRUE(waitForNative([&] { return inserted.size() == 1; }));
    insertAnswer.resolve(InsertOutcome::inserted());
    // The button is enabled again once the answer arrives, yet no outcome note survives into the
    // next showing.
    EXPECT_TRUE(waitFor("!document.querySelector('[data-action=insertAgain]').disabled"));
    bridge->send(Wire::Event::shown());
    EXPECT_EQ(run("return String(" + note + ");"), "undefined");
}

TEST_F(Pages, AFailedCommandShowsTheNativeErrorText) {
    const auto item = dictation("gone soon", Clock::now());
    history->append(item);
    show("popover");
    // The item leaves the store behind the page's back: copying it now fails.
    history->deleteItem(item.id);
    // The page's copy command fails natively; its error text appears in the toast, and nothing
    // reaches the clipboard fake.
    click("[data-action=copy]");
    EXPECT_EQ(waitForText("document.querySelector('.toast-error .toast-text').innerText",
                          "Something went wrong: no such item"),
              "Something went wrong: no such item");
    EXPECT_TRUE(copied.empty());
}

TEST_F(Pages, PermissionsAreRequestedAndTheirPanesOpened) {
    // States in the page's order: microphone, accessibility, speech.
    permissionsFake.set({Wire::PermissionState::notDetermined, Wire::PermissionState::denied,
                         Wire::PermissionState::restricted});
    show("popover");
    click("[data-tab=access]");
    // An undetermined microphone gets an ask button; wait for it before reading the rows.
    ASSERT_TRUE(waitFor("document.querySelector('[data-ask=microphone]')"));
    EXPECT_EQ(run("return [...document.querySelectorAll('.perm')].map(e => e.dataset.kind + '=' + "
                  "e.dataset.state).join(' ');"),
              "microphone=notDetermined accessibility=denied speech=restricted");

    // quietlyGrant runs before the click, so the request the click makes ends in granted and the
    // row shows it.
    quietlyGrant(Wire::PermissionKind::microphone);
    click("[data-ask=microphone]");
    EXPECT_EQ(
        waitForText("document.querySelector('[data-kind=microphone]').dataset.state", "granted"),
        "granted");
    click("[data-pane=speech]");
    // Restricted speech cannot be asked for, so its button opens the system pane instead, logged
    // once.
    ASSERT_TRUE(waitForNative([&] { return permissionsFake.log.count("openPane") == 1; }));

    // Accessibility is switched on by the application itself; when that does not take, the
    // page says what the user can do, until the permission arrives.
    EXPECT_EQ(text("[data-ask=accessibility]"), "Turn on");
    click("[data-ask=accessibility]");
    ASSERT_TRUE(waitFor("document.querySelector('[data-help=accessibility]:not(.quiet)')"));
    // Two requests in all: the microphone's and accessibility's.
    EXPECT_EQ(permissionsFake.log.count("request"), 2u);
    // The help names the toolkit-accessibility setting the user can switch on.
    EXPECT_NE(text("[data-help=accessibility]").find("toolkit-accessibility true"),
              std::string::npos);

    // A change the watcher sees is pushed to the page.
    permissionsFake.set({Wire::PermissionState::granted, Wire::PermissionState::granted,
                         Wire::PermissionState::granted});
    EXPECT_EQ(
        waitForText("document.querySelector('[data-kind=accessibility]').dataset.state", "granted"),
        "granted");
    // With everything granted, no help text or permission button is left on the tab.
    EXPECT_EQ(run("return String(document.querySelectorAll('.perm-help:not(.quiet), .perm button').length);"),
              "0");
}

TEST_F(Pages, TheMicrophoneTestShowsTheLevelAndStopsWhenThePopoverCloses) {
    microphones = {{"usb-1", "USB Microphone"}};
    show("popover");
    click("[data-tab=settings]");
    // Setting the value alone fires no event; the page reacts to "change", so one is dispatched.
    run("const s = document.getElementById('microphone'); s.value = 'usb-1'; "
        "s.dispatchEvent(new Event('change')); return 'ok';");
    ASSERT_TRUE(waitForNative([&] { return bridge->settings().microphoneID == "usb-1"; }));

    click("#mic-test");
    ASSERT_TRUE(waitForNative([&] { return mic.log.count("beginLevelCheck") == 1; }));
    EXPECT_TRUE(waitFor("!document.querySelector('.meter').hidden"));
    // A level of 0.5 fills half the meter, and the muted reason is put into words.
    mic.sendReading({0.5f, MicSilenceReason::muted});
    EXPECT_EQ(waitForText("document.getElementById('mic-reason').innerText.trim()",
                          "The microphone is muted or at zero volume."),
              "The microphone is muted or at zero volume.");
    EXPECT_EQ(run("return document.querySelector('.meter-fill').style.width;"), "50%");

    // Hiding the popover ends the level check natively.
    bridge->send(Wire::Event::hidden());
    EXPECT_TRUE(waitForNative([&] { return mic.log.count("endLevelCheck") == 1; }));

    // A microphone that went away stays chosen and the list follows the devices.
    bridge->send(Wire::Event::microphones({}));
    // Two options are left with "usb-1" still selected, though the device list is empty.
    EXPECT_EQ(waitForText("document.getElementById('microphone').options.length", "2"), "2");
    EXPECT_EQ(run("return document.getElementById('microphone').value;"), "usb-1");
}

TEST_F(Pages, OpeningSettingsFromThePillShowsThePillSection) {
    show("popover");
    // Opening from the pill selects the settings tab and scrolls the content down to the pill
    // section.
    bridge->send(Wire::Event::openSettings("pill"));
    EXPECT_EQ(waitForText("document.querySelector('.tab.selected').dataset.tab", "settings"),
              "settings");
    EXPECT_TRUE(waitFor("document.getElementById('content').scrollTop > 0"));
}

TEST_F(Pages, ShowingThePopoverAgainCatchesUpWithTheNativeSide) {
    // fn is the hold key before the page loads, and fn has no action yet, so its note starts
    // hidden.
    makeBridge().updateSettings({.holdKey = HoldKey::fn});
    show("popover");
    click("[data-tab=settings]");
    EXPECT_TRUE(
        run("return String(document.querySelector('.holdkey .note:not(.note-warn)').hidden);") ==
        "true");

    // Meanwhile a dictation was stored without an event, and fn gained an action of its own.
    history->append(dictation("while away", Clock::now()));
    // Counts the clicks on the note's link.
    int keyboardSettings = 0;
    bridge->fnAction = [] { return Wire::FnAction::emoji; };
    bridge->openKeyboardSettings = [&] { ++keyboardSettings; };
    // Showing again makes the page fetch native state anew, with no history or settings event.
    bridge->send(Wire::Event::shown());

    // "while away" adds two words to the total, so words today reads 2.
    EXPECT_EQ(waitForText("document.getElementById('words-today').innerText", "2 words today"),
              "2 words today");
    EXPECT_TRUE(waitFor("!document.querySelector('.holdkey .note:not(.note-warn)').hidden"));
    EXPECT_EQ(text(".holdkey .note:not(.note-warn)"),
              "Pressing fn alone also opens the emoji picker. Keyboard settings");
    // The note's link calls openKeyboardSettings on the bridge.
    click(".holdkey .note .link");
    EXPECT_TRUE(waitForNative([&] { return keyboardSettings == 1; }));
    click("[data-tab=history]");
    // The history tab shows the item stored while the popover was hidden.
    EXPECT_EQ(waitForText("document.querySelector('.item .item-text')?.innerText", "while away"),
              "while away");
}

} // namespace
} // namespace talverin
