// Terrain samples: the ground height and normal at a simulation point.

#include <cstdio>
#include <memory>

#include "ToolCommand.h"
#include "presentation/TerrainManager.h"

namespace {

struct Point {
    float X = 0.0f;
    float Y = 0.0f;
};

// Names without dashes make X and Y positional arguments. The options write into *p during
// parsing, after the setup lambda is done, so p must live on; both commands ensure this by
// capturing it in their ToolRun.
ToolRun AddPoint(CLI::App& cmd, std::shared_ptr<Point> p) {
    cmd.add_option("X", p->X, "x on the simulation plane")->required()->allow_extra_args(false);
    cmd.add_option("Y", p->Y, "y on the simulation plane")->required();
    return nullptr;
}

ToolRegistration height("height", "Prints the ground height at (X, Y)", [](CLI::App& cmd) {
    auto p = std::make_shared<Point>();
    AddPoint(cmd, p);
    return ToolRun([p] {
        // Nine significant digits are enough to read a float back unchanged.
        std::printf("%.9g\n", TerrainManager::GetHeight(engine::Vec2(p->X, p->Y)));
        return 0;
    });
});

ToolRegistration normal("normal", "Prints the ground normal at (X, Y)", [](CLI::App& cmd) {
    auto p = std::make_shared<Point>();
    AddPoint(cmd, p);
    return ToolRun([p] {
        // The components go out on one line in x, y, z order.
        const engine::Vec3 n = TerrainManager::GetNormal(engine::Vec2(p->X, p->Y));
        std::printf("%.9g %.9g %.9g\n", n.x, n.y, n.z);
        return 0;
    });
});

}  // namespace
