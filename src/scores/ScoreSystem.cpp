#include "scores/ScoreSystem.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/core/EngineRandom.h"
#include "engine/core/Log.h"
#include "engine/ui/Label.h"
#include "engine/ui/TextLayout.h"
#include "localization/Localization.h"
#include "scores/PlayerName.h"
#include "scores/SaveData.h"
#include "scores/ScoreClient.h"
#include "ui/InputUI.h"
#include "ui/UIShower.h"

namespace {

// Does nothing when the reference yields no label, so callers need not check each column.
void SetText(const engine::Ref<engine::ui::Label>& label, std::string text) {
    if (engine::ui::Label* l = label.Get()) {
        l->SetText(std::move(text));
    }
}

}  // namespace

std::string ScoreSystem::CleanName(const std::string& name) {
    std::string out = KeptPlayerName(name);
    if (out.empty()) {
        out = fmt::format("Guest{:04d}", engine::EngineRandom::Range(0, 10000));
    }
    return out;
}

void ScoreSystem::FindShower() {
    // Looked up once and then reused. Show and NameClick call this too, so they do not depend on
    // Start having run.
    if (!_uiShower) {
        _uiShower = GetComponent<UIShower>();
    }
}

void ScoreSystem::Start() {
    FindShower();
}

void ScoreSystem::Show() {
    FindShower();
    // Nothing is loaded yet without a name. AskName stores one and calls Show again, which then
    // gets past this test.
    if (SaveData::UserName().empty()) {
        AskName(true);
        return;
    }
    if (_uiShower) {
        _uiShower->Show();
    }
    _page = 0;
    ShowPage(0);
}

void ScoreSystem::SendScore() {
    const int request = ++_sent;
    // Set before the routine starts, because RecordSendAnswer accepts an answer only if its number
    // matches _lastSend.Request.
    _lastSend = {SendAnswer::State::Waiting, request, 0};
    // The routine runs on this component and ends with it.
    StartRoutine(ScoreClient::SendScore(
        0,
        [this, request](const MorvaneScores::RespScores& r) {
            RecordSendAnswer(request, SendAnswer::State::Answered, r.PlayerPlace);
        },
        [this, request](const std::string&) {
            RecordSendAnswer(request, SendAnswer::State::Failed, 0);
        }));
}

void ScoreSystem::RecordSendAnswer(int request, SendAnswer::State status, std::int64_t place) {
    // After two sends Request is 2, so a late answer to request 1 changes nothing.
    if (request == _lastSend.Request) {
        _lastSend = {status, request, place};
    }
}

void ScoreSystem::ShowPage(std::int32_t page) {
    SetText(ScoreText, "");
    SetText(PlaceText, "");
    SetText(NameText, Localize("loading"));
    // Raising the number makes the handlers of all earlier page requests stale. Their answers also
    // leave _loading alone, so it stays true until the latest request is answered.
    const std::uint64_t request = ++_request;
    _loading = true;
    // The routine belongs to this component: the handlers never outlive it.
    StartRoutine(ScoreClient::SendScore(
        page,
        [this, request](const MorvaneScores::RespScores& r) {
            if (request == _request) {
                _loading = false;
                ScoreClient_OnSuccess(r);
            }
        },
        [this, request](const std::string& e) {
            if (request == _request) {
                _loading = false;
                ScoreClient_OnError(e);
            }
        }));
}

void ScoreSystem::NextClick() {
    // The number of pages is not known here. A step past the last one brings an answer without
    // rows, and ScoreClient_OnSuccess then goes back to the first page.
    _page = _page + 1;
    ShowPage(_page);
}

void ScoreSystem::PrevClick() {
    _page = std::max(_page - 1, 0);
    ShowPage(_page);
}

void ScoreSystem::UserClick() {
    // Places count from 0, so the whole-number division gives the page directly: place 37 is on
    // page 3, which holds places 30 to 39. Before the first shown answer the place is 0, which
    // leads to the first page.
    _page = _myPlace / PageSize;
    ShowPage(_page);
}

void ScoreSystem::NameClick() {
    FindShower();
    AskName(false);
}

void ScoreSystem::AskName(bool firstVisit) {
    if (_uiShower) {
        _uiShower->Hide();
    }
    if (InputUI) {
        engine::Ref<ScoreSystem> self(this);
        const auto backToBoard = [self] {
            if (ScoreSystem* s = self.Get()) {
                if (s->_uiShower) {
                    s->_uiShower->Show();
                }
                s->ShowPage(s->_page);
            }
        };
        const auto confirmed = [self, firstVisit, backToBoard](const std::string& name) {
            ScoreSystem* s = self.Get();
            if (s == nullptr) {
                return;
            }
            if (firstVisit) {
                s->ChangeName(name);
                s->Show();  // the board from its first page
                return;
            }
            // A changed name sent with nothing in the field keeps the name it had.
            if (!KeptPlayerName(name).empty()) {
                s->ChangeName(name);
            }
            backToBoard();
        };
        const auto cancelled = [self, firstVisit, backToBoard] {
            ScoreSystem* s = self.Get();
            if (s == nullptr) {
                return;
            }
            if (!firstVisit) {
                backToBoard();
            } else if (s->OnBack) {
                s->OnBack();  // no name yet, so no board: back to the menu
            }
        };
        // Changing a name starts from the current one.
        InputUI->Show(confirmed, firstVisit ? std::string() : SaveData::UserName(), cancelled);
    }
}

void ScoreSystem::ChangeName(const std::string& name) {
    SaveData::SetUserName(CleanName(name));
}

void ScoreSystem::ScoreClient_OnSuccess(const MorvaneScores::RespScores& r) {
    _myPlace = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.PlayerPlace));
    if (r.Scores.empty()) {
        if (_page != 0) {
            _page = 0;
            ShowPage(0);
        } else {
            // An empty leaderboard: say so instead of loading for ever.
            SetText(NameText, Localize("empty_leaderboard"));
        }
        return;
    }
    std::string places;
    std::string names;
    std::string scores;
    for (const MorvaneScores::Score& row : r.Scores) {
        if (row.IsPlayer) {
            places += HighlightOpen;
            names += HighlightOpen;
            scores += HighlightOpen;
        }
        places += std::to_string(static_cast<std::int64_t>(row.Place) + 1);
        // Another player's name is shown as it stands: its markup is escaped, and an
        // empty one (a player who never chose a name) reads as the placeholder.
        const std::string kept = KeptPlayerName(row.UserName);
        names += kept.empty() ? Localize("no_name") : engine::ui::EscapeRichText(kept);
        scores += std::to_string(row.BestScore);
        if (row.IsPlayer) {
            places += HighlightClose;
            names += HighlightClose;
            scores += HighlightClose;
        }
        places += '\n';
        names += '\n';
        scores += '\n';
    }
    const auto own = std::find_if(r.Scores.begin(), r.Scores.end(),
                                  [](const MorvaneScores::Score& s) { return s.IsPlayer; });
    if (own != r.Scores.end()) {
        engine::Log::Info("Leaderboard page {0}: {1} rows, own row at place {2}", _page,
                          r.Scores.size(), static_cast<std::int64_t>(own->Place) + 1);
    } else {
        engine::Log::Info("Leaderboard page {0}: {1} rows", _page, r.Scores.size());
    }
    SetText(PlaceText, std::move(places));
    SetText(NameText, std::move(names));
    SetText(ScoreText, std::move(scores));
}

void ScoreSystem::ScoreClient_OnError(const std::string& e) {
    // The player reads his own language; the HTTP library's text is for the log.
    engine::Log::Error("Leaderboard page {0} failed: {1}", _page, e);
    SetText(NameText, Localize("error"));
    _page = std::max(_page - 1, 0);
}
