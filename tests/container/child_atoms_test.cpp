// The one walk over a list of atoms, in both its flavours: a container's children, which end only
// where their bytes end, and extension lists (sample description extensions, "wave" children),
// which also end at a terminator. Each row lists the steps the walk takes and where it stops.
#include <gtest/gtest.h>

#include <vector>

#include "atom_builder.h"
#include "platform/container/atom_walker.h"

namespace orva::test {
namespace {

using namespace platform::container;

struct Step {
  AtomStep step;
  FourCC type = 0;         // of an atom
  size_t payloadSize = 0;  // of an atom
  size_t headerSize = 8;   // of an atom
};

TEST(ChildAtoms, StepsAndWhereTheWalkStops) {
  const auto bytes = [](auto&& build) {
    AtomBuilder b;
    build(b);
    return b.build();
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> list;
    ListEnd listEnd;
    std::vector<Step> steps;
    size_t stopsAt;  // position() after the last step
  };
  const Case cases[] = {
      {"two atoms to the end of the bytes",
       bytes([](AtomBuilder& b) { b.begin("frma").fourCC("mp4a").end().begin("enda").u16(1).end(); }),
       ListEnd::terminator,
       {{AtomStep::atom, fourCC("frma"), 4}, {AtomStep::atom, fourCC("enda"), 2}, {AtomStep::end}},
       22},
      {"a terminator of size 0 ends an extension list; what follows is not read",
       bytes([](AtomBuilder& b) { b.begin("frma").fourCC("mp4a").end().u32(0).u32(0).begin("esds").end(); }),
       ListEnd::terminator,
       {{AtomStep::atom, fourCC("frma"), 4}, {AtomStep::terminator}},
       20},
      {"a terminator of type 0 (size 8) ends an extension list",
       bytes([](AtomBuilder& b) { b.begin("glbl").u8(7).end().u32(8).u32(0); }),
       ListEnd::terminator,
       {{AtomStep::atom, fourCC("glbl"), 1}, {AtomStep::terminator}},
       17},
      {"a container's children: size 0 is malformed there",
       bytes([](AtomBuilder& b) { b.begin("frma").fourCC("mp4a").end().u32(0).u32(0); }),
       ListEnd::bytes,
       {{AtomStep::atom, fourCC("frma"), 4}, {AtomStep::malformed}},
       12},
      {"a container's children: type 0 is an atom like any other",
       bytes([](AtomBuilder& b) { b.u32(8).u32(0).begin("avcC").u8(1).end(); }),
       ListEnd::bytes,
       {{AtomStep::atom, 0, 0}, {AtomStep::atom, fourCC("avcC"), 1}, {AtomStep::end}},
       17},
      {"a 64-bit size, shared with the container's header decoding",
       bytes([](AtomBuilder& b) { b.beginLarge("esds").u32(0).end().u32(8).u32(0); }),
       ListEnd::terminator,
       {{AtomStep::atom, fourCC("esds"), 4, 16}, {AtomStep::terminator}},
       28},
      {"an atom running past the list stops the walk where it begins",
       bytes([](AtomBuilder& b) { b.begin("frma").fourCC("mp4a").end().u32(400).fourCC("esds").zeros(8); }),
       ListEnd::terminator,
       {{AtomStep::atom, fourCC("frma"), 4}, {AtomStep::malformed}},
       12},
      {"stray bytes too few for a header",
       bytes([](AtomBuilder& b) { b.begin("hvcC").u8(1).end().u32(0); }),
       ListEnd::terminator,
       {{AtomStep::atom, fourCC("hvcC"), 1}, {AtomStep::malformed}},
       9},
      {"a size below the header's",
       bytes([](AtomBuilder& b) { b.u32(7).fourCC("free").zeros(4); }),
       ListEnd::terminator,
       {{AtomStep::malformed}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildAtoms walk(c.list, c.listEnd);
    for (const Step& expected : c.steps) {
      Atom atom;
      const AtomStep step = walk.next(atom);
      EXPECT_EQ(step, expected.step);
      if (step != AtomStep::atom || expected.step != AtomStep::atom) continue;
      EXPECT_EQ(atom.type, expected.type);
      EXPECT_EQ(atom.payload.size(), expected.payloadSize);
      // The whole atom is its header and then its payload.
      EXPECT_EQ(atom.whole.size(), expected.headerSize + expected.payloadSize);
      EXPECT_EQ(atom.whole.data() + expected.headerSize, atom.payload.data());
    }
    EXPECT_EQ(walk.position(), c.stopsAt);
  }
}

// findChildAtom walks the same way: it finds what comes before a terminator, never what follows.
TEST(ChildAtoms, FindingAnAtomStopsWhereTheWalkStops) {
  AtomBuilder b;
  b.begin("frma").fourCC("QDM2").end().u32(8).u32(0).begin("QDCA").zeros(28).end();
  const std::vector<uint8_t> list = b.build();
  EXPECT_EQ(findChildAtom(list, fourCC("frma"), ListEnd::terminator)->payload.size(), 4u);
  EXPECT_FALSE(findChildAtom(list, fourCC("QDCA"), ListEnd::terminator).has_value());
  EXPECT_EQ(findChildPayload(list, fourCC("QDCA"), ListEnd::bytes).size(), 28u);
  EXPECT_TRUE(findChildPayload(list, fourCC("esds"), ListEnd::bytes).empty());
}

}  // namespace
}  // namespace orva::test
