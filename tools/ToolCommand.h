#pragma once

// throng-tool's commands register themselves: each cmd_*.cpp file defines one
// ToolRegistration that adds a CLI11 subcommand and returns the function to run.
//
//   static ToolRegistration reg("height", "Prints the terrain height at (X, Y)",
//       [](CLI::App& cmd) {
//           auto args = std::make_shared<Args>();
//           cmd.add_option("X", args->x)->required();
//           return [args] { ...; return 0; };  // exit code
//       });

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

using ToolRun = std::function<int()>;
using ToolSetup = std::function<ToolRun(CLI::App&)>;

struct ToolCommandInfo {
    std::string Name;
    std::string Description;
    ToolSetup Setup;
};

std::vector<ToolCommandInfo>& ToolCommands();

struct ToolRegistration {
    ToolRegistration(std::string name, std::string description, ToolSetup setup) {
        ToolCommands().push_back({std::move(name), std::move(description), std::move(setup)});
    }
};
