#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "audio/ListenerRules.h"

using namespace audiotest;

namespace {

// A stand-in for the listener entity: what the rules read of it (the
// hierarchical hidden state and the global matrix) and the calls the entity
// makes into the rules at each of its operations.
struct Ear : Object {
  struct {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float* Pointer() const { return m; }
  } mat;
  bool ownHidden = false;
  bool ancestorHidden = false;
  int Hidden() const { return ownHidden || ancestorHidden; }
  Ref<TLink<Ear>> link;
  TList<Ear>* world = nullptr;
};

using Rules = ListenerRules<Ear>;

class ListenerHandOver : public LoopbackAudio {
protected:
  void TearDown() override {
    current = nullptr;
    worldA->Clear();
    worldB->Clear();
    LoopbackAudio::TearDown();
  }
  Ear* Create(TList<Ear>* world, float x) {
    Ref<Ear> e(new Ear);
    e->world = world;
    e->mat.m[12] = x;
    Rules::Constructed(e, world, e->link, current);
    return e;
  }
  void Move(Ear* e, float x) {
    e->mat.m[12] = x;
    Rules::MatrixUpdated(e);
  }
  void Free(Ear* e) { Rules::Freed(e, e->link, currentWorld, current); }
  // Hide sets the own flag before the update; an ancestor's hide does not.
  void Hide(Ear* e) {
    e->ownHidden = true;
    Rules::HideUpdating(e, e->world, currentWorld, current);
  }
  void HideParent(Ear* e) {
    Rules::HideUpdating(e, e->world, currentWorld, current);
    e->ancestorHidden = true;
  }
  void Show(Ear* e) {
    e->ownHidden = false;
    Rules::ShowUpdating(e, current);
  }
  float Heard() {
    float p[3];
    openal::alGetListener3f(AL_POSITION, &p[0], &p[1], &p[2]);
    return p[0];
  }

  Ref<TList<Ear>> worldA{new TList<Ear>}, worldB{new TList<Ear>};
  TList<Ear>* currentWorld = worldA;
  Ref<Ear> current;
};

}  // namespace

TEST_F(ListenerHandOver, NewestIsCurrentAndEveryVisibleMoveIsHeard) {
  EXPECT_EQ(Rules::FirstVisible(worldA), nullptr);
  Ear* first = Create(worldA, 1);
  EXPECT_EQ(current.Get(), first);
  EXPECT_EQ(Heard(), 1);
  Ear* second = Create(worldA, 2);
  EXPECT_EQ(current.Get(), second);
  EXPECT_EQ(Heard(), 2);
  EXPECT_EQ(worldA->First(), second);
  EXPECT_EQ(worldA->Last(), first);
  // Moving the listener that is not current still moves OpenAL's listener.
  Move(first, 5);
  EXPECT_EQ(Heard(), 5);
  EXPECT_EQ(current.Get(), second);
  // A hidden listener's moves are not heard.
  Hide(first);
  Move(first, 6);
  EXPECT_EQ(Heard(), 2);
}

TEST_F(ListenerHandOver, FreeingCurrentHandsOverWithoutMovingOpenAL) {
  Ear* first = Create(worldA, 1);
  Ear* second = Create(worldA, 2);
  Free(second);
  EXPECT_EQ(current.Get(), first);
  EXPECT_EQ(Heard(), 2);
  EXPECT_EQ(worldA->Count(), 1u);
  Free(first);
  EXPECT_EQ(current.Get(), nullptr);
  EXPECT_TRUE(worldA->IsEmpty());
}

TEST_F(ListenerHandOver, HidingCurrentHandsOverAndShowingTakesBack) {
  Ear* first = Create(worldA, 1);
  Ear* second = Create(worldA, 2);
  Hide(second);
  EXPECT_EQ(current.Get(), first);
  EXPECT_EQ(Heard(), 1);
  Show(second);
  EXPECT_EQ(current.Get(), second);
  EXPECT_EQ(Heard(), 2);
  // Hidden through an ancestor, it still counts as visible during its own
  // update: it stays current and keeps OpenAL's listener.
  HideParent(second);
  EXPECT_EQ(current.Get(), second);
  EXPECT_EQ(Heard(), 2);
  // With both hidden there is no visible listener left to hand over to.
  Hide(first);
  EXPECT_EQ(Rules::FirstVisible(worldA), nullptr);
}

TEST_F(ListenerHandOver, OtherWorldHandsOpenALToItsOwnListeners) {
  Ear* a = Create(worldA, 1);
  Ear* b1 = Create(worldB, 10);
  Ear* b2 = Create(worldB, 20);
  (void)b1;
  // worldA is current; the newest listener (of worldB) is the current ear.
  EXPECT_EQ(current.Get(), b2);
  Hide(b2);
  EXPECT_EQ(Heard(), 10);        // the first visible one of b2's own world
  EXPECT_EQ(current.Get(), a);   // chosen from the current world
}
