/*
 * Checks object lifetime through the containers: an object starts with a count of 0, each Ref or
 * list entry adds one, and the last to let go frees it. Live-object totals taken before and after
 * a scope reveal leaks. The list tests then change a list while it is being walked, and the map
 * and byte-bank tests cover key order and bounds. Raw pointers do not count as holders, so they
 * are valid only while something else holds the object.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/Bank.h"
#include "core/List.h"
#include "core/Map.h"
#include "core/Object.h"

namespace {
struct Item : Object {
  explicit Item(int v = 0) : v(v) {}
  int v;
};
}  // namespace

TEST(RefCount, CountsHoldersNotLocals) {
  Item* raw = new Item;
  EXPECT_EQ(RefCount(raw), 0);
  {
    Ref<Item> field(raw);
    std::vector<Ref<Item>> holders(300, Ref<Item>(raw));
    // The field plus 300 vector entries; the temporary Ref used to fill the vector is already
    // gone.
    EXPECT_EQ(RefCount(raw), 301);
    holders.clear();
    EXPECT_EQ(RefCount(raw), 1);
  }
  EXPECT_EQ(RefCount(nullptr), 0);
  EXPECT_EQ(ObjectPointer(nullptr), 0u);
}

TEST(RefCount, LastHolderFreesAndSelfAssignmentIsSafe) {
  const auto before = Object::LiveObjects();
  {
    Ref<Item> a(new Item);
    // Releasing the old object before taking the new one would free the item here, since a is its
    // only holder.
    a = a.Get();
    Ref<Item> b = a;
    a = std::move(b);
    EXPECT_EQ(RefCount(a), 1);
    EXPECT_EQ(Object::LiveObjects(), before + 1);
  }
  EXPECT_EQ(Object::LiveObjects(), before);
}

TEST(TList, OrderCountAndConstantTimeRemoval) {
  Ref<TList<Item>> list(new TList<Item>);
  Ref<Item> a(new Item(1)), b(new Item(2)), c(new Item(3));
  list->AddLast(b);
  auto* la = list->AddFirst(a);
  // Holding the link itself keeps it usable after removal, which the second Remove and the Value
  // call need.
  Ref<TLink<Item>> lc(list->AddLast(c));
  EXPECT_EQ(list->Count(), 3u);
  // One count is the local Ref, the other the list's.
  EXPECT_EQ(RefCount(a), 2);
  std::vector<int> seen;
  for (Item* i : *list) seen.push_back(i->v);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));

  la->Remove();
  lc->Remove();
  lc->Remove();  // a second removal changes nothing
  EXPECT_EQ(list->Count(), 1u);
  EXPECT_EQ(RefCount(a), 1);
  EXPECT_EQ(lc->Value(), nullptr);
  EXPECT_EQ(list->First(), b.Get());
  EXPECT_EQ(list->Last(), b.Get());
  list->InsertBeforeLink(a, list->FirstLink());
  list->InsertAfterLink(c, list->LastLink());
  seen.clear();
  for (Item* i : *list) seen.push_back(i->v);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(TList, IterationSurvivesRemovalOfCurrentAndOthers) {
  TList<Item> list;
  std::vector<TLink<Item>*> links;
  for (int i = 0; i < 10; ++i) links.push_back(list.AddLast(new Item(i)));
  std::vector<int> seen;
  for (auto it = list.begin(); it != list.end(); ++it) {
    Item* i = *it;
    seen.push_back(i->v);
    // At value 2 the next link goes first and then the current one, so the iterator has to step
    // from a removed link past another removed link to reach 4.
    if (i->v == 2) links[3]->Remove();  // a later link
    if (i->v % 2 == 0) it.link()->Remove();  // the current link
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(list.Count(), 4u);  // 1, 5, 7, 9
}

TEST(TList, ClearDuringIterationEndsItAndFreesObjects) {
  const auto before = Object::LiveObjects();
  {
    TList<Item> list;
    for (int i = 0; i < 5; ++i) list.AddLast(new Item(i));
    int visits = 0;
    for (Item* i : list) {
      (void)i;
      ++visits;
      // This frees the item being visited and its link, so the iterator must still be able to find
      // the end afterwards.
      list.Clear();
    }
    EXPECT_EQ(visits, 1);
    EXPECT_TRUE(list.IsEmpty());
  }
  EXPECT_EQ(Object::LiveObjects(), before);
}

TEST(TList, LongListIsFreedWithoutRecursion) {
  const auto before = Object::LiveObjects();
  {
    TList<Item> list;
    // If each link's release freed the next one, a million nested calls would overflow the stack;
    // the links have to be released in a loop.
    for (int i = 0; i < 1000000; ++i) list.AddLast(new Item(i));
  }
  EXPECT_EQ(Object::LiveObjects(), before);
}

TEST(TMap, OrdinalOrderAndAsciiLowerCase) {
  // Keys compare as unsigned bytes: B is 0x42, a is 0x61 and 0xC3 comes last. Signed chars would
  // put 0xC3 first.
  TMap<int> m{{"b", 1}, {"B", 2}, {"\xC3\xA9", 3}, {"a", 4}};
  std::vector<std::string> keys;
  for (auto& [k, v] : m) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\xC3\xA9"}));
  EXPECT_EQ(LowerAscii("AbC\xC3\x89/Z"), "abc\xC3\x89/z");
}

TEST(TBank, TypedAccessIsBoundsChecked) {
  TBank bank(8);
  bank.PokeInt(4, -2);
  bank.PokeFloat(0, 1.5f);
  EXPECT_EQ(bank.PeekInt(4), -2);
  EXPECT_EQ(bank.PeekFloat(0), 1.5f);
  // -2 is 0xFFFFFFFE, and its lowest byte is stored first.
  EXPECT_EQ(bank.PeekByte(4), 0xFE);
  // Four bytes from offset 5 would end at 9, past the size of 8.
  EXPECT_THROW(bank.PeekInt(5), FatalError);
  EXPECT_THROW(bank.PokeByte(8, 1), FatalError);
  // Adding 1 to this offset wraps to 0, so a check of the form offset + size <= length would let
  // it through.
  EXPECT_THROW(bank.PeekByte(SIZE_MAX), FatalError);
  bank.Resize(12);
  // Bytes added by growing read as zero.
  EXPECT_EQ(bank.PeekInt(8), 0);
}
