#pragma once

// The leaderboard screen with its name dialog, and the co-op lobby's five panels, with
// their buttons bound and every object named as scripts and tests refer to it:
//
//   Leaderboard    ScoreSystem; PlaceText NameText ScoreText; PrevBtn NextBtn UserBtn
//                  NameBtn ScoresBackBtn
//   NameDialog     InputUI; NameInput SendBtn
//   CoopLobby      CoopUI; panels NewJoinPanel (CreateBtn RoomCodeInput JoinBtn
//                  CancelBtn), RoomCodePanel (RoomCodeText CopyBtn CancelBtn),
//                  WaitingPanel (StartTimeText CancelBtn), WrongKeyPanel (CancelBtn),
//                  ConnectingText (while the relay has not answered; CancelBtn),
//                  ErrorPanel (CancelBtn)

#include "engine/core/Scene.h"

class GameUI;
class MainGame;
class ScoreSystem;
class CoopUI;

namespace content {

::ScoreSystem* BuildLeaderboard(engine::GameObject* canvas, GameUI* ui);
::CoopUI* BuildLobby(engine::GameObject* canvas, GameUI* ui, MainGame* game);

}  // namespace content
