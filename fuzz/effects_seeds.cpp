// Writes the seed corpus of effects_fuzz into the directory given as the only argument: stored
// "Effects" values built byte by byte (the default root, trees with children and every value
// width, a value without an item) and a few with a broken frame.
#include "SeedCorpus.h"
#include "tests/support/StoredBytes.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Build = test_support::Bytes;

using Values = std::vector<std::pair<std::string, std::int64_t>>;

// One stored effect: what a new effect stores unless other values are given.
struct Item {
    // Giving a values list replaces all four defaults, so a list must repeat Period, Power, Time
    // and StartDelayTime to have them written.
    explicit Item(
        std::string name = "", std::string type = "etNone",
        Values values = {{"Period", 50}, {"Power", 10000}, {"Time", 1000}, {"StartDelayTime", 0}})
        : Name(std::move(name)), Type(std::move(type)), Stored(std::move(values)) {}
    std::string Name;
    std::string Type;
    Values Stored;
    // Held by value, so copying an Item copies its whole subtree and later changes to the source
    // do not reach the copy.
    std::vector<Item> Children;
};

void WriteItem(Build& b, const Item& item) {
    b.U8(0x01);
    b.Short("Name").U8(0x06).Short(item.Name);
    b.Short("EffectType").U8(0x07).Short(item.Type);
    for (const auto& [name, value] : item.Stored)
        b.Short(name).Integer(value);
    // A childless item leaves this property out, whereas Stored writes its list even when there
    // are no roots.
    if (!item.Children.empty()) {
        b.Short("Effects").U8(0x0E);
        for (const Item& child : item.Children)
            WriteItem(b, child);
        // Ends the child list; the zero after it ends this item.
        b.U8(0);
    }
    b.U8(0);
}

Bytes Framed(const Bytes& stream) {
    return Build().ResourceFramed("QUIBRIXFORCEFEEDBACKEFFECT", stream).Data;
}

Bytes Stored(const std::vector<Item>& roots) {
    Build b;
    b.Raw("TPF0").Short("TForceFeedbackEffectComponent").U8(0);
    b.Short("Effects").U8(0x0E);
    for (const Item& root : roots)
        WriteItem(b, root);
    // Closes three levels: the list of roots, the component's own properties and its empty list of
    // child components.
    b.U8(0).U8(0).U8(0);
    return Framed(b.Data);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<kerolin_fuzz::Seed> seeds;
    const Item plainRoot("Effects");
    seeds.emplace_back("default_root", Stored({plainRoot}));

    // The numbers differ in the width they need: 100 fits a signed byte, 2500 and -4000 need 16
    // bits, 70000 needs 32.
    const Item constant("Push", "etConstantForce",
                        {{"AttackLevel", 2500},
                         {"AttackTime", 1500},
                         {"ConstantX", 3000},
                         {"ConstantY", -4000},
                         {"FadeLevel", 100},
                         {"FadeTime", 70000},
                         {"Period", 50},
                         {"Power", 10000},
                         {"Time", -1},
                         {"StartDelayTime", 5}});
    Item periodic("Buzz", "etPeriodic",
                  {{"ConstantX", -20000},
                   {"Period", 123456},
                   {"Power", 40000},
                   {"Time", -5},
                   {"StartDelayTime", 0}});
    const Item condition("Spring", "etCondition",
                         {{"ConditionX", 10000},
                          {"ConditionY", -10000},
                          {"ConstantX", 1},
                          {"Period", 0},
                          {"Power", 0},
                          {"Time", 0},
                          {"StartDelayTime", 0}});
    // Has to come before periodic is copied into the tree, or the tree's copy would lack this
    // child.
    periodic.Children = {condition};
    Item tree = plainRoot;
    tree.Children = {constant, periodic, Item()};
    seeds.emplace_back("tree", Stored({tree}));
    seeds.emplace_back("two_roots", Stored({constant, plainRoot}));
    seeds.emplace_back("no_item", Stored({}));

    Item deep = plainRoot;
    for (int i = 0; i < 12; ++i) {
        Item parent("Level" + std::to_string(i));
        // Copies the tree so far before deep is overwritten. After twelve passes Level11 is
        // outermost, Level0 holds the plain root, and 13 items are nested.
        parent.Children = {deep};
        deep = parent;
    }
    seeds.emplace_back("deep", Stored({deep}));

    Bytes badType = Stored({plainRoot});
    badType[1] = 11;
    seeds.emplace_back("resource_type_11", badType);
    Bytes longer = Stored({plainRoot});
    // The low byte of the frame's length field: one marker byte, two for the type, 26 name
    // characters with their terminator and two flag bytes come to 32. The frame then promises one
    // byte more than follows.
    longer[32] += 1;
    seeds.emplace_back("length_past_the_end", longer);
    return kerolin_fuzz::WriteSeedCorpus(argc, argv, seeds);
}
