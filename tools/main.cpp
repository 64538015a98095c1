// throng-tool: the developers' and operators' command line.

#include <algorithm>
#include <iostream>
#include <map>

#include "ToolCommand.h"

// The list is built on the first call, so code that runs during static initialization finds it
// ready, whichever source file is initialized first.
std::vector<ToolCommandInfo>& ToolCommands() {
    static std::vector<ToolCommandInfo> commands;
    return commands;
}

int main(int argc, char** argv) {
    CLI::App app{
        "throng-tool: headless battles, formation layouts, terrain samples, room codes, "
        "load tools and benchmarks"};
    app.require_subcommand(1);
    auto& commands = ToolCommands();
    // Static initialization order across source files is not fixed; sorting by name gives a stable
    // help listing.
    std::sort(commands.begin(), commands.end(),
              [](const ToolCommandInfo& a, const ToolCommandInfo& b) { return a.Name < b.Name; });
    std::map<CLI::App*, ToolRun> runs;
    for (auto& info : commands) {
        CLI::App* sub = app.add_subcommand(info.Name, info.Description);
        runs[sub] = info.Setup(*sub);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Asking for help also arrives here as a ParseError; exit prints the fitting text and
        // returns the status, 0 for help.
        return app.exit(e);
    }
    // The map is ordered by pointer, which does not matter: exactly one subcommand can have been
    // parsed.
    for (auto& [sub, run] : runs) {
        if (sub->parsed()) {
            try {
                return run();
            } catch (const std::exception& ex) {
                std::cerr << "throng-tool " << sub->get_name() << ": " << ex.what() << "\n";
                return 2;
            }
        }
    }
    return 1;
}
