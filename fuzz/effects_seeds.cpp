// Writes the seed corpus of effects_fuzz into the directory given as the only argument: stored
// "Effects" values built byte by byte (the default root, trees with children and every value
// width, a value without an item) and a few with a broken frame.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

class Build {
  public:
    Build& U8(std::uint8_t b) {
        Data.push_back(b);
        return *this;
    }
    Build& LE(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            Data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Build& Raw(const std::string& s) {
        Data.insert(Data.end(), s.begin(), s.end());
        return *this;
    }
    Build& Short(const std::string& s) { return U8(static_cast<std::uint8_t>(s.size())).Raw(s); }
    // A number in the smallest of the 8-, 16- and 32-bit value types.
    Build& Integer(std::int64_t v) {
        if (v >= -128 && v <= 127)
            return U8(0x02).LE(static_cast<std::uint64_t>(v), 1);
        if (v >= -32768 && v <= 32767)
            return U8(0x03).LE(static_cast<std::uint64_t>(v), 2);
        return U8(0x04).LE(static_cast<std::uint64_t>(v), 4);
    }
    Bytes Data;
};

using Values = std::vector<std::pair<std::string, std::int64_t>>;

// One stored effect: what a new effect stores unless other values are given.
struct Item {
    explicit Item(
        std::string name = "", std::string type = "etNone",
        Values values = {{"Period", 50}, {"Power", 10000}, {"Time", 1000}, {"StartDelayTime", 0}})
        : Name(std::move(name)), Type(std::move(type)), Stored(std::move(values)) {}
    std::string Name;
    std::string Type;
    Values Stored;
    std::vector<Item> Children;
};

void WriteItem(Build& b, const Item& item) {
    b.U8(0x01);
    b.Short("Name").U8(0x06).Short(item.Name);
    b.Short("EffectType").U8(0x07).Short(item.Type);
    for (const auto& [name, value] : item.Stored)
        b.Short(name).Integer(value);
    if (!item.Children.empty()) {
        b.Short("Effects").U8(0x0E);
        for (const Item& child : item.Children)
            WriteItem(b, child);
        b.U8(0);
    }
    b.U8(0);
}

Bytes Framed(const Bytes& stream) {
    Build b;
    b.U8(0xFF).LE(10, 2).Raw("QUIBRIXFORCEFEEDBACKEFFECT").U8(0).LE(0x1030, 2);
    b.LE(stream.size(), 4);
    b.Data.insert(b.Data.end(), stream.begin(), stream.end());
    return b.Data;
}

Bytes Stored(const std::vector<Item>& roots) {
    Build b;
    b.Raw("TPF0").Short("TForceFeedbackEffectComponent").U8(0);
    b.Short("Effects").U8(0x0E);
    for (const Item& root : roots)
        WriteItem(b, root);
    b.U8(0).U8(0).U8(0);
    return Framed(b.Data);
}

void Save(const std::string& dir, const std::string& name, const Bytes& bytes) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const Item plainRoot("Effects");
    Save(dir, "default_root", Stored({plainRoot}));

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
    periodic.Children = {condition};
    Item tree = plainRoot;
    tree.Children = {constant, periodic, Item()};
    Save(dir, "tree", Stored({tree}));
    Save(dir, "two_roots", Stored({constant, plainRoot}));
    Save(dir, "no_item", Stored({}));

    Item deep = plainRoot;
    for (int i = 0; i < 12; ++i) {
        Item parent("Level" + std::to_string(i));
        parent.Children = {deep};
        deep = parent;
    }
    Save(dir, "deep", Stored({deep}));

    Bytes badType = Stored({plainRoot});
    badType[1] = 11;
    Save(dir, "resource_type_11", badType);
    Bytes longer = Stored({plainRoot});
    longer[32] += 1;
    Save(dir, "length_past_the_end", longer);
    return 0;
}
