/*
 * Checks how the system language is found from locale names and environment variables, and how
 * languages convert to names and back. The detection reads the environment at each call, so one
 * test can change the variables step by step and see the answer follow. Application gives the same
 * answer as the detection there, but a platform service registered with the engine comes first.
 */
#include <gtest/gtest.h>

#include "engine/backend/headless/HeadlessPlatform.h"
#include "engine/backend/headless/HeadlessPlatformServices.h"
#include "engine/platform/Application.h"
#include "engine/platform/SystemLanguage.h"

using namespace engine;

TEST(SystemLanguage, FromLocaleNames) {
    // Encoding and modifier do not affect the result, and the region counts only for Chinese,
    // where CN means simplified and TW or HK traditional. Letter case is ignored. C, POSIX and an
    // empty name mean English, while an unlisted language gives Unknown.
    const std::pair<const char*, SystemLanguage> cases[] = {
        {"ru_RU.UTF-8", SystemLanguage::Russian},
        {"ru", SystemLanguage::Russian},
        {"en_US.UTF-8", SystemLanguage::English},
        {"en_GB@euro", SystemLanguage::English},
        {"C", SystemLanguage::English},
        {"C.UTF-8", SystemLanguage::English},
        {"POSIX", SystemLanguage::English},
        {"", SystemLanguage::English},
        {"uk_UA.UTF-8", SystemLanguage::Ukrainian},
        {"be_BY", SystemLanguage::Belarusian},
        {"kk_KZ.UTF-8", SystemLanguage::Kazakh},
        {"de_DE", SystemLanguage::German},
        {"pt_BR.UTF-8", SystemLanguage::Portuguese},
        {"nb_NO", SystemLanguage::Norwegian},
        {"sr_RS@latin", SystemLanguage::SerboCroatian},
        {"zh_CN.GB2312", SystemLanguage::ChineseSimplified},
        {"zh_TW.Big5", SystemLanguage::ChineseTraditional},
        {"zh_HK", SystemLanguage::ChineseTraditional},
        {"EN_us", SystemLanguage::English},
        {"tlh_QO", SystemLanguage::Unknown},
        {"xx", SystemLanguage::Unknown},
    };
    for (const auto& [locale, expected] : cases) {
        EXPECT_EQ(SystemLanguageFromLocale(locale), expected) << locale;
    }
}

TEST(SystemLanguage, EnvironmentPrecedenceIsReadEveryTime) {
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("LANG");
    // With none of the three set the answer is English, not Unknown. Each step below adds a
    // variable of higher rank with another language while the lower ones stay set, so the answer
    // shows which one won.
    EXPECT_EQ(DetectSystemLanguage(), SystemLanguage::English);
    ::setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(DetectSystemLanguage(), SystemLanguage::German);
    ::setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
    EXPECT_EQ(DetectSystemLanguage(), SystemLanguage::French);
    ::setenv("LC_ALL", "ru_RU.UTF-8", 1);
    EXPECT_EQ(DetectSystemLanguage(), SystemLanguage::Russian);
    ::setenv("LC_ALL", "", 1);  // set but empty: the next one counts
    EXPECT_EQ(DetectSystemLanguage(), SystemLanguage::French);
    EXPECT_EQ(Application::GetSystemLanguage(), SystemLanguage::French);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("LANG");
}

TEST(SystemLanguage, NamesRoundTrip) {
    // Relies on the enumerators running from 0 without gaps and on Unknown being the last; one
    // added after it would not be covered.
    for (int i = 0; i <= static_cast<int>(SystemLanguage::Unknown); ++i) {
        const auto language = static_cast<SystemLanguage>(i);
        EXPECT_EQ(ParseSystemLanguage(ToString(language)), language) << i;
    }
    // Names are matched with their exact case, and a failed match gives nullopt, not Unknown,
    // which is itself a name that parses.
    EXPECT_EQ(ParseSystemLanguage("russian"), std::nullopt);
    EXPECT_STREQ(ToString(SystemLanguage::Russian), "Russian");
}

TEST(SystemLanguage, TheEnginesPlatformServicesAnswerFirst) {
    HeadlessEngine eng;
    auto services = std::make_shared<HeadlessPlatformServices>();
    services->Language = SystemLanguage::Russian;
    // Registered under the interface type, not the headless class, because the lookup asks for the
    // interface.
    eng.GetEngine().SetService<IPlatformServices>(services);
    EXPECT_EQ(Application::GetSystemLanguage(), SystemLanguage::Russian);
}
