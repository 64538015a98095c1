// Named texts: the lookup rules, the serving component, labels and language
// restrictions, and the game's own table.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "TempDir.h"
#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/backend/headless/HeadlessPlatformServices.h"
#include "engine/ui/Widgets.h"
#include "localization/LangData.h"
#include "localization/LangRestriction.h"
#include "localization/Localization.h"
#include "localization/LocalizedText.h"

using engine::SystemLanguage;

namespace {

// Takes the texts by value and moves them in. Their order is kept, and that matters because a
// lookup answers with the first of two equal names.
LanguageTexts List(SystemLanguage language, std::vector<NamedText> texts) {
    LanguageTexts l;
    l.Language = language;
    l.Dictionary = std::move(texts);
    return l;
}

// Returns the table as shared and const, so a component and the static word list can hold the same
// table and neither can edit it.
std::shared_ptr<const LangData> Table(std::vector<LanguageTexts> lists) {
    auto data = std::make_shared<LangData>();
    data->WordList = std::move(lists);
    return data;
}

// Every test starts as a fresh process would: no table taken yet.
class LocalizationTest : public ::testing::Test {
protected:
    // StaticWordList outlives scenes and engines, so without this reset the first table taken
    // would go on serving every later test of the fixture.
    void SetUp() override { Localization::StaticWordList.reset(); }
    // Resets again afterwards so that the last test here leaves no table behind for other suites
    // in the same process.
    void TearDown() override { Localization::StaticWordList.reset(); }
};

}  // namespace

TEST(LocalizationLookup, FollowsTheRulesOfLanguageAndName) {
    // The lists are shaped for the rules: Russian has a repeated name, an empty text and a second
    // list that alone holds "quit"; German has a list with nothing in it.
    const std::vector<LanguageTexts> table = {
        List(SystemLanguage::Russian, {{"play", "Играть"}, {"play", "Второе"}, {"empty", ""}}),
        List(SystemLanguage::English, {{"play", "Play"}, {"quit", "Quit?"}, {"empty", "Empty"}}),
        List(SystemLanguage::Russian, {{"quit", "Выйти?"}}),
        List(SystemLanguage::German, {}),
    };
    const std::vector<LanguageTexts> noEnglish = {
        List(SystemLanguage::Russian, {{"play", "Играть"}})};

    // Lists is a pointer so that a case can pass null, which stands for no table taken yet.
    struct Case {
        const char* What;
        const std::vector<LanguageTexts>* Lists;
        SystemLanguage Language;
        const char* Name;
        const char* Expected;
    };
    // The fallback to English depends on the list, not on the name. French has no list, so "quit"
    // is found in the English one as "Quit?". Russian has a list without "quit", so the search
    // stops there and returns the name, although both a second Russian list and the English list
    // hold a text for it. An empty text counts as a missing one.
    const Case cases[] = {
        {"the language's own text", &table, SystemLanguage::Russian, "play", "Играть"},
        {"first of two equal names", &table, SystemLanguage::Russian, "play", "Играть"},
        {"name missing from the language's list: not the English text", &table,
         SystemLanguage::Russian, "quit", "quit"},
        {"empty text gives the name", &table, SystemLanguage::Russian, "empty", "empty"},
        {"language without a list falls back to English", &table, SystemLanguage::French, "quit",
         "Quit?"},
        {"empty list of the language: the name", &table, SystemLanguage::German, "play", "play"},
        {"names are case-sensitive", &table, SystemLanguage::English, "Play", "Play"},
        {"case-sensitive miss gives the name", &table, SystemLanguage::English, "PLAY", "PLAY"},
        {"no list and no English list", &noEnglish, SystemLanguage::French, "play", "play"},
        {"no table at all", nullptr, SystemLanguage::English, "play", "play"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Localization::Lookup(c.Lists, c.Language, c.Name), c.Expected) << c.What;
    }
}

// Both components are added without stepping a frame, so the checks also pin down that the choice
// of the serving component happens during AddComponent.
TEST_F(LocalizationTest, TheFirstComponentServesAndASecondRemovesItsObject) {
    engine::HeadlessEngine eng;
    auto platform = engine::HeadlessPlatformServices::Install(eng.GetEngine());
    // Both tables hold the same name with different texts, so the answer tells which table was
    // searched.
    auto first = Table({List(SystemLanguage::English, {{"play", "Play"}})});
    auto second = Table({List(SystemLanguage::English, {{"play", "Go"}})});

    engine::GameObject* a = eng.GetScene().CreateObject("TextsA");
    auto* served = a->AddComponent<Localization>(first);
    EXPECT_EQ(Localization::Instance, served);

    engine::GameObject* b = eng.GetScene().CreateObject("TextsB");
    b->AddComponent<Localization>(second);
    EXPECT_EQ(Localization::Instance, served);
    // The whole object of the second component is marked destroyed, not just the component, so
    // nothing else should be placed on an object that may carry a duplicate.
    EXPECT_TRUE(b->IsDestroyed());
    EXPECT_FALSE(a->IsDestroyed());
    EXPECT_EQ((*Localization::Instance)["play"], "Play");

    // A new table on the component is searched only after ReplaceWordList.
    served->LangData = second;
    // Lookups go through the static word list, so assigning the field alone changes nothing.
    EXPECT_EQ((*served)["play"], "Play");
    // Makes the component's current table the static one, replacing the table taken at the start.
    served->ReplaceWordList();
    EXPECT_EQ((*served)["play"], "Go");

    engine::Destroy(a);
    // Instance is cleared as soon as the object is destroyed, with no frame in between, so code
    // that runs later must expect null.
    EXPECT_EQ(Localization::Instance, nullptr);
}

TEST_F(LocalizationTest, TheTableOutlivesTheSceneAndTheLanguageIsReadOnEveryLookup) {
    {
        // This engine lives only inside the block. Leaving it destroys the scene and the
        // component, while the static word list keeps its own share of the table.
        engine::HeadlessEngine eng;
        eng.GetScene().CreateObject("Texts")->AddComponent<Localization>(
            Table({List(SystemLanguage::English, {{"yes", "Yes"}}),
                   List(SystemLanguage::Russian, {{"yes", "Да"}})}));
    }
    EXPECT_EQ(Localization::Instance, nullptr);
    // Fatal on failure, because the rest of the test reads from this surviving table.
    ASSERT_NE(Localization::StaticWordList, nullptr);

    // A later scene's table is not taken: the first one stays.
    engine::HeadlessEngine eng;
    auto platform = engine::HeadlessPlatformServices::Install(eng.GetEngine());
    // "Yep" differs from the first table's "Yes", so the next lookup shows which of the two is in
    // use.
    auto* texts = eng.GetScene().CreateObject("Texts")->AddComponent<Localization>(
        Table({List(SystemLanguage::English, {{"yes", "Yep"}})}));
    EXPECT_EQ((*texts)["yes"], "Yes");
    // Only the platform's language changes here: no step and no ReplaceWordList. The Russian
    // answer therefore proves that the language is not cached.
    platform->Language = SystemLanguage::Russian;
    EXPECT_EQ((*texts)["yes"], "Да");
    platform->Language = SystemLanguage::Japanese;
    // Japanese has no list in the table, so the English text is used.
    EXPECT_EQ((*texts)["yes"], "Yes");
}

// LocalizedText works once: it looks its name up, writes the result to the label on the same
// object and removes itself.
TEST_F(LocalizationTest, ALocalizedLabelTakesItsTextOnceAndLeaves) {
    engine::HeadlessEngine eng;
    auto platform = engine::HeadlessPlatformServices::Install(eng.GetEngine());
    platform->Language = SystemLanguage::Russian;
    eng.GetScene().CreateObject("Texts")->AddComponent<Localization>(
        Table({List(SystemLanguage::Russian, {{"play", "Играть"}})}));

    engine::GameObject* canvas = engine::ui::CreateCanvas(eng.GetScene());
    // The label starts out showing the raw name, so a text that was never replaced would be
    // visible as "play".
    engine::ui::Label* label = engine::ui::CreateLabel(canvas, "PlayLabel", "play");
    label->Object()->AddComponent<LocalizedText>("play");
    // An object without a label has nowhere to put the text; the component must still remove
    // itself without failing.
    engine::GameObject* bare = eng.GetScene().CreateObject("NoLabel");
    bare->AddComponent<LocalizedText>("play");

    eng.Step(1);
    EXPECT_EQ(label->Text(), "Играть");
    // Only the component is gone. The label and its object stay in use.
    EXPECT_EQ(label->Object()->GetComponent<LocalizedText>(), nullptr);
    EXPECT_EQ(bare->GetComponent<LocalizedText>(), nullptr);

    // Not refreshed afterwards.
    platform->Language = SystemLanguage::English;
    // The table has no English list, so a second lookup would now give the name "play". The
    // unchanged Russian text shows that no second lookup took place.
    eng.Step(2);
    EXPECT_EQ(label->Text(), "Играть");
}

TEST(LangRestrictionTest, HidesByWhiteOrBlackList) {
    using L = SystemLanguage;
    struct Case {
        RestrictionType Type;
        std::vector<L> Languages;
        L System;
        bool Active;
    };
    // A white list shows the object only for the languages in it, so an empty one hides it for all
    // of them. A black list hides only what it lists, so an empty one hides nothing. None, and a
    // value outside the enum such as 7, leave the object as it was.
    const Case cases[] = {
        {RestrictionType::WhiteList, {L::Russian, L::Ukrainian}, L::Russian, true},
        {RestrictionType::WhiteList, {L::Russian, L::Ukrainian}, L::English, false},
        {RestrictionType::WhiteList, {}, L::English, false},
        {RestrictionType::WhiteList, {}, L::Russian, false},
        {RestrictionType::BlackList, {L::Russian}, L::Russian, false},
        {RestrictionType::BlackList, {L::Russian}, L::German, true},
        {RestrictionType::BlackList, {}, L::Russian, true},
        {RestrictionType::None, {}, L::Russian, true},
        {static_cast<RestrictionType>(7), {}, L::Russian, true},
    };
    for (const Case& c : cases) {
        // Each case gets its own engine, so neither the language nor a hidden object carries over
        // to the next.
        engine::HeadlessEngine eng;
        engine::HeadlessPlatformServices::Install(eng.GetEngine())->Language = c.System;
        engine::GameObject* link = eng.GetScene().CreateObject("VkBtn");
        auto* restriction = link->AddComponent<LangRestriction>();
        // The fields are filled in after AddComponent, so the restriction has to be applied when
        // the frame runs and not while the component is being added.
        restriction->RestrictionType = c.Type;
        restriction->Languages = c.Languages;
        eng.Step(1);
        EXPECT_EQ(link->ActiveSelf(), c.Active)
            << "type " << static_cast<int>(c.Type) << ", system " << engine::ToString(c.System)
            << ", " << c.Languages.size() << " listed";

        // Never shown again by the component.
        link->SetActive(false);
        eng.Step(1);
        EXPECT_FALSE(link->ActiveSelf());
    }
}

TEST(LangDataLoader, ReadsListsInOrder) {
    // In a raw string the \n stays a backslash and a letter, so the JSON parser has to decode it.
    // The expected value below is an ordinary literal with a real line break.
    const LangData data = ParseLangData(R"({"WordList": [
        {"Language": "Russian", "Dictionary": [{"Name": "a", "Text": "один\nдва"},
                                               {"Name": "a", "Text": "second"}]},
        {"Language": "English", "Dictionary": []}]})",
                                        "t.json");
    ASSERT_EQ(data.WordList.size(), 2u);
    EXPECT_EQ(data.WordList[0].Language, SystemLanguage::Russian);
    ASSERT_EQ(data.WordList[0].Dictionary.size(), 2u);
    EXPECT_EQ(data.WordList[0].Dictionary[0].Text, "один\nдва");
    // The loader keeps repeated names in file order and leaves it to the lookup to prefer the
    // first.
    EXPECT_EQ(data.WordList[0].Dictionary[1].Text, "second");
    EXPECT_EQ(data.WordList[1].Language, SystemLanguage::English);
    EXPECT_TRUE(data.WordList[1].Dictionary.empty());
}

TEST(LangDataLoader, NamesTheFileAndFieldOfEveryProblem) {
    struct Case {
        const char* Text;
        const char* Expected;
    };
    const Case cases[] = {
        {"{", "t.json: not valid JSON"},
        {R"({"WordList": [{"Language": "English", "Dictionary": [{"Name": 1e999}]}]})",
         "t.json: WordList[0].Dictionary[0].Name: number out of range"},
        {"[]", "t.json: (top level): expected an object"},
        {"{}", "t.json: WordList: missing"},
        {R"({"WordList": {}})", "t.json: WordList: expected an array"},
        {R"({"WordList": [3]})", "t.json: WordList[0]: expected an object"},
        {R"({"WordList": [{"Dictionary": []}]})", "t.json: WordList[0].Language: missing"},
        {R"({"WordList": [{"Language": "Klingon", "Dictionary": []}]})",
         "t.json: WordList[0].Language: unknown language \"Klingon\""},
        {R"({"WordList": [{"Language": 5, "Dictionary": []}]})",
         "t.json: WordList[0].Language: expected a string"},
        {R"({"WordList": [{"Language": "English"}]})", "t.json: WordList[0].Dictionary: missing"},
        {R"({"WordList": [{"Language": "English", "Dictionary": null}]})",
         "t.json: WordList[0].Dictionary: expected an array"},
        {R"({"WordList": [{"Language": "English", "Dictionary": []},
             {"Language": "German", "Dictionary": [{"Name": "a", "Text": "b"}, {"Name": "c"}]}]})",
         "t.json: WordList[1].Dictionary[1].Text: missing"},
        {R"({"WordList": [{"Language": "English", "Dictionary": [{"Name": 1, "Text": "b"}]}]})",
         "t.json: WordList[0].Dictionary[0].Name: expected a string"},
    };
    for (const Case& c : cases) {
        try {
            ParseLangData(c.Text, "t.json");
            ADD_FAILURE() << "accepted: " << c.Text;
        } catch (const LangDataError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.Expected, 0), 0u)
                << "got \"" << e.what() << "\" for " << c.Text;
        }
    }

    TempDir dir;
    const std::string missing = dir.File("none.json");
    try {
        LoadLangData(missing);
        ADD_FAILURE() << "a missing file was accepted";
    } catch (const LangDataError& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
}

TEST(GameTexts, EveryLanguageHasEveryNameTheScreensUse) {
    const LangData data = LoadLangData(LangDataPath());
    // A name that a screen starts to use belongs in this list too, otherwise a language lacking it
    // would show the bare name unnoticed.
    const char* required[] = {
        "loading",     "error",        "quit",
        "score",       "rate",         "watch_ad",
        "play",        "coop",         "leaderboard",
        "settings",    "multiplayer",  "community",
        "resume",      "give_up",      "close",
        "sound",       "music",        "shadows",
        "yes",         "no",           "best",
        "paused",      "tutorial_0",   "tutorial_1",
        "tutorial_2",  "ad_title",     "ad_text",
        "ad_skip",     "ad_countdown", "create",
        "join",        "cancel",       "copy",
        "room_code",   "wrong_code",   "waiting",
        "connecting",  "player_left",  "empty_leaderboard",
        "next",        "prev",         "my_place",
        "change_name", "enter_name",   "send",
    };
    const SystemLanguage languages[] = {SystemLanguage::English, SystemLanguage::Russian,
                                        SystemLanguage::German,  SystemLanguage::French,
                                        SystemLanguage::Spanish, SystemLanguage::Portuguese};
    // A second list for a language would never be searched, because a lookup stops at the first.
    // insert returns false in second for a value already present.
    std::set<SystemLanguage> seen;
    for (const LanguageTexts& list : data.WordList) {
        EXPECT_TRUE(seen.insert(list.Language).second)
            << "second list for " << engine::ToString(list.Language);
        std::set<std::string> names;
        for (const NamedText& t : list.Dictionary) {
            // A repeated name would likewise hide its later text.
            EXPECT_TRUE(names.insert(t.Name).second)
                << engine::ToString(list.Language) << ": \"" << t.Name << "\" twice";
        }
    }
    for (SystemLanguage language : languages) {
        // Must come before the lookups: a language without a list would get the English texts and
        // pass the checks below.
        ASSERT_TRUE(seen.count(language)) << engine::ToString(language);
        for (const char* name : required) {
            const std::string text = Localization::Lookup(&data.WordList, language, name);
            // A missing or empty text comes back as the name, so this one comparison catches both.
            // A text spelled exactly like its name would fail as well.
            EXPECT_NE(text, name) << engine::ToString(language) << " lacks \"" << name << "\"";
        }
        // "score" is followed directly by the number, so it brings its own separator.
        const std::string score = Localization::Lookup(&data.WordList, language, "score");
        // The no-break space takes two bytes in UTF-8, so it is compared as a string and not as a
        // single character.
        EXPECT_TRUE(score.ends_with(" ") || score.ends_with("\u00a0"))
            << engine::ToString(language) << ": \"" << score << "\"";
        // The placeholder has to survive translation, or the value would have no place in the
        // text.
        EXPECT_NE(Localization::Lookup(&data.WordList, language, "ad_countdown").find("{0}"),
                  std::string::npos)
            << engine::ToString(language);
    }
    // Russian screens are in Cyrillic.
    EXPECT_EQ(Localization::Lookup(&data.WordList, SystemLanguage::Russian, "play"), "Играть");
}
