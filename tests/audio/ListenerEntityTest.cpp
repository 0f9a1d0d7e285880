#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "AudioTestSupport.h"
#include "audio/Listener.h"
#include "core/Error.h"
#include "physics/NewtonBinding.h"
#include "render/Camera.h"
#include "startup/Engine.h"
#include "entity/EntityFunctions.h"
#include "entity/Pivot.h"
#include "world/World.h"

using namespace audiotest;

namespace {

// Audio on the loopback device and a fresh current world (made after the
// physics library is loaded, as a program makes its worlds). Tear-down frees
// the world and checks that no listener stays current and no engine object
// outlives it.
class ListenerEntity : public LoopbackAudio {
protected:
  void SetUp() override {
    LoopbackAudio::SetUp();
    InitEngine();
    ASSERT_NE(InitNewton(), 0) << "the physics library beside the test program did not load";
    liveBefore_ = Object::LiveObjects();
    world = new TWorld();
  }
  void TearDown() override {
    FreeWorld(world);
    world = nullptr;
    EXPECT_EQ(CurrentListener.Get(), nullptr);
    EXPECT_EQ(Object::LiveObjects(), liveBefore_) << "engine objects outlived FreeWorld";
    LoopbackAudio::TearDown();
  }

  // Where OpenAL hears from.
  static TVec3 Heard() {
    TVec3 p{};
    openal::alGetListener3f(AL_POSITION, &p.x, &p.y, &p.z);
    return p;
  }
  static float HeardX() { return Heard().x; }
  // OpenAL's orientation: "at" then "up".
  static std::array<float, 6> HeardOrientation() {
    std::array<float, 6> o{};
    openal::alGetListenerfv(AL_ORIENTATION, o.data());
    return o;
  }
  static TListener* At(float x, TEntity* parent = nullptr) {
    TListener* l = CreateListener(parent);
    PositionEntity(l, Vec3(x, 0, 0));
    return l;
  }

  Ref<TWorld> world;
  int64_t liveBefore_ = 0;
};

TEST_F(ListenerEntity, NewestIsCurrentAndEveryVisibleMoveIsHeard) {
  EXPECT_EQ(TListener::GetFirst(), nullptr);
  TListener* first = CreateListener();
  EXPECT_EQ(first->GetKey("class"), "Listener");
  EXPECT_EQ(CurrentListener.Get(), first);
  PositionEntity(first, Vec3(1, 2, 3));
  EXPECT_EQ(Heard().x, 1);
  EXPECT_EQ(Heard().y, 2);
  EXPECT_EQ(Heard().z, 3);

  // A new listener is heard from at once (it stands at the origin).
  TListener* second = CreateListener();
  EXPECT_EQ(CurrentListener.Get(), second);
  EXPECT_EQ(HeardX(), 0);
  EXPECT_EQ(world->listeners.First(), second);
  EXPECT_EQ(world->listeners.Last(), first);
  EXPECT_EQ(TListener::GetFirst(), second);

  // Moving the one that is not current still moves OpenAL's listener.
  PositionEntity(first, Vec3(5, 0, 0));
  EXPECT_EQ(HeardX(), 5);
  EXPECT_EQ(CurrentListener.Get(), second);
  PositionEntity(second, Vec3(6, 0, 0));
  EXPECT_EQ(HeardX(), 6);

  // A hidden listener's moves are not heard.
  HideEntity(first);
  EXPECT_EQ(HeardX(), 6);
  PositionEntity(first, Vec3(7, 0, 0));
  EXPECT_EQ(HeardX(), 6);
  EXPECT_EQ(TListener::GetFirst(), second);
}

TEST_F(ListenerEntity, FreeingTheCurrentHandsOverWithoutMovingOpenAL) {
  TListener* first = At(1);
  TListener* second = At(2);
  TListener* third = At(3);
  // Freeing one that is not current changes nothing but the list.
  FreeEntity(first);
  EXPECT_EQ(CurrentListener.Get(), third);
  EXPECT_EQ(world->listeners.Count(), 2u);

  FreeEntity(third);
  EXPECT_EQ(CurrentListener.Get(), second);
  EXPECT_EQ(HeardX(), 3);
  EXPECT_EQ(world->listeners.Count(), 1u);

  // A listener freed with its parent hands over the same way; with none
  // left there is no current listener.
  TPivot* pivot = CreatePivot();
  Ref<TListener> child = At(4, pivot);
  EXPECT_EQ(CurrentListener.Get(), child);
  FreeEntity(pivot);
  EXPECT_EQ(EntityExists(child), 0);
  EXPECT_EQ(CurrentListener.Get(), second);
  FreeEntity(second);
  EXPECT_EQ(CurrentListener.Get(), nullptr);
  EXPECT_TRUE(world->listeners.IsEmpty());
  EXPECT_EQ(TListener::GetFirst(), nullptr);
  EXPECT_EQ(HeardX(), 4);
}

TEST_F(ListenerEntity, HidingTheCurrentHandsOverAndShowingTakesItBack) {
  TListener* first = At(1);
  TListener* second = At(2);
  HideEntity(second);
  EXPECT_EQ(CurrentListener.Get(), first);
  EXPECT_EQ(HeardX(), 1);
  ShowEntity(second);
  EXPECT_EQ(CurrentListener.Get(), second);
  EXPECT_EQ(HeardX(), 2);

  // Hiding one that is not current gives OpenAL to the first visible one.
  HideEntity(first);
  EXPECT_EQ(CurrentListener.Get(), second);
  EXPECT_EQ(HeardX(), 2);
  // Showing the older one makes it current again.
  ShowEntity(first);
  EXPECT_EQ(CurrentListener.Get(), first);
  EXPECT_EQ(HeardX(), 1);

  // With every listener hidden nobody is current; OpenAL stays put.
  HideEntity(first);
  HideEntity(second);
  EXPECT_EQ(CurrentListener.Get(), nullptr);
  EXPECT_EQ(TListener::GetFirst(), nullptr);
  EXPECT_EQ(HeardX(), 2);
}

TEST_F(ListenerEntity, HidingThroughAParentKeepsTheEar) {
  TListener* older = At(1);
  TPivot* head = CreatePivot();
  PositionEntity(head, Vec3(3, 0, 0));
  TListener* ear = CreateListener(head);
  EXPECT_EQ(HeardX(), 3);

  // Hidden only through its parent, it counts as visible during its own
  // update: it stays current and keeps OpenAL's listener.
  HideEntity(head);
  EXPECT_EQ(CurrentListener.Get(), ear);
  EXPECT_EQ(HeardX(), 3);
  EXPECT_EQ(EntityHidden(ear), 1);
  // Now hidden, its moves are not heard.
  PositionEntity(head, Vec3(4, 0, 0));
  EXPECT_EQ(HeardX(), 3);
  // Showing the parent shows it: current and heard where it now is.
  ShowEntity(head);
  EXPECT_EQ(CurrentListener.Get(), ear);
  EXPECT_EQ(HeardX(), 4);

  // A listener hidden by itself stays out of the way when its parent is
  // shown: it is still hidden, so it neither becomes current nor is heard.
  HideEntity(ear);
  EXPECT_EQ(CurrentListener.Get(), older);
  EXPECT_EQ(HeardX(), 1);
  HideEntity(head);
  ShowEntity(head);
  EXPECT_EQ(EntityHidden(ear), 1);
  EXPECT_EQ(CurrentListener.Get(), older);
  EXPECT_EQ(HeardX(), 1);

  // Attached to a hidden parent, a listener is hidden before its update and
  // hands both roles on.
  ShowEntity(ear);
  EXPECT_EQ(CurrentListener.Get(), ear);
  TPivot* hidden = CreatePivot();
  HideEntity(hidden);
  EntityParent(ear, hidden);
  EXPECT_EQ(CurrentListener.Get(), older);
  EXPECT_EQ(HeardX(), 1);
}

TEST_F(ListenerEntity, AnotherWorldHandsOpenALToItsOwnListeners) {
  TListener* a = At(1);
  Ref<TWorld> other(new TWorld());
  ASSERT_EQ(CurrentWorld(), other.Get());
  Ref<TListener> b1 = At(10);
  TListener* b2 = At(20);
  EXPECT_EQ(b1->world.Get(), other.Get());
  EXPECT_EQ(TListener::GetFirst(), b2);
  SetWorld(world);
  EXPECT_EQ(TListener::GetFirst(), a);
  // The newest listener, of the other world, is still the current ear.
  EXPECT_EQ(CurrentListener.Get(), b2);

  HideEntity(b2);
  EXPECT_EQ(HeardX(), 10);                // the first visible one of b2's own world
  EXPECT_EQ(CurrentListener.Get(), a);    // chosen from the current world

  // Freeing the other world frees its listeners; the current one stays.
  FreeWorld(other);
  EXPECT_EQ(EntityExists(b1), 0);
  EXPECT_EQ(CurrentListener.Get(), a);
  // Without a current world there is no first listener.
  TWorld::SetCurrent(nullptr);
  EXPECT_EQ(TListener::GetFirst(), nullptr);
  SetWorld(world);
}

TEST_F(ListenerEntity, FollowsItsParentCameraOrPivot) {
  Ref<TCamera> camera(new TCamera());
  TListener* ear = CreateListener(camera);
  EXPECT_EQ(ear->parent.Get(), camera.Get());
  PositionEntity(camera, Vec3(5, 1, -2));
  EXPECT_EQ(HeardX(), 5);
  EXPECT_EQ(Heard().y, 1);
  EXPECT_EQ(Heard().z, -2);
  TurnEntity(camera, Vec3(30, 90, 0));
  // OpenAL's "at" is the matrix's j axis and its "up" the k axis, as the
  // camera's matrix has them.
  const std::array<float, 6> o = HeardOrientation();
  const TMat4& m = camera->mat;
  const float expected[6] = {m.jx, m.jy, m.jz, m.kx, m.ky, m.kz};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(o[size_t(i)], expected[i], 1e-5f) << i;

  // A listener deeper below pivots follows the top of its hierarchy, even
  // when it is not the current one.
  TPivot* top = CreatePivot();
  TPivot* middle = CreatePivot(top);
  PositionEntity(middle, Vec3(0, 0, 1));
  TListener* deep = CreateListener(middle);
  TListener* current = At(50);
  PositionEntity(top, Vec3(10, 0, 0));
  EXPECT_EQ(HeardX(), 10);
  EXPECT_EQ(Heard().z, 1);
  EXPECT_EQ(CurrentListener.Get(), current);
  (void)deep;
}

// Changes that set the matrix without a matrix update are heard as well.
TEST_F(ListenerEntity, AlignedOrSetDirectlyIsHeard) {
  TListener* ear = At(2);
  AlignToVector(ear, Vec3(0, 0, -1), 2);  // the "at" axis (j) turned to -Z
  std::array<float, 6> o = HeardOrientation();
  EXPECT_NEAR(o[0], 0, 1e-5f);
  EXPECT_NEAR(o[1], 0, 1e-5f);
  EXPECT_NEAR(o[2], -1, 1e-5f);
  EXPECT_EQ(HeardX(), 2);

  TMat4 m = TMat4::Identity();
  m.tx = 7;
  SetEntityMatrix(ear, m);
  EXPECT_EQ(HeardX(), 7);
  o = HeardOrientation();
  EXPECT_NEAR(o[1], 1, 1e-5f);

  // ...but not while hidden.
  HideEntity(ear);
  m.tx = 8;
  SetEntityMatrix(ear, m);
  EXPECT_EQ(HeardX(), 7);
}

TEST_F(ListenerEntity, CopyIsANewCurrentListenerHeardWhereItStands) {
  TListener* original = At(4);
  Ref<TEntity> copy = CopyEntity(original);
  TListener* heard = dynamic_cast<TListener*>(copy.Get());
  ASSERT_NE(heard, nullptr);
  EXPECT_NE(heard, original);
  EXPECT_EQ(heard->GetKey("class"), "Listener");
  EXPECT_EQ(CurrentListener.Get(), heard);
  EXPECT_EQ(world->listeners.First(), heard);
  EXPECT_EQ(world->listeners.Count(), 2u);
  EXPECT_EQ(HeardX(), 4);

  // A copy of a hidden listener is hidden: it hands both roles on.
  PositionEntity(original, Vec3(8, 0, 0));
  HideEntity(original);
  EXPECT_EQ(HeardX(), 4);
  Ref<TEntity> hiddenCopy = original->Copy(0);
  EXPECT_EQ(EntityHidden(hiddenCopy), 1);
  EXPECT_EQ(CurrentListener.Get(), heard);
  EXPECT_EQ(HeardX(), 4);

  // A recursive copy of a parent copies its listener child.
  TPivot* pivot = CreatePivot();
  PositionEntity(pivot, Vec3(9, 0, 0));
  CreateListener(pivot);
  Ref<TEntity> pivotCopy = CopyEntity(pivot);
  ASSERT_EQ(pivotCopy->CountChildren(), 1);
  EXPECT_EQ(CurrentListener.Get(), pivotCopy->GetChild(1));
  EXPECT_EQ(HeardX(), 9);
  EXPECT_EQ(world->listeners.Count(), 5u);
}

TEST_F(ListenerEntity, FreeingTheWorldReleasesListenersNobodyElseHolds) {
  // Listeners kept only by the world and the current-listener global.
  At(1);
  TPivot* pivot = CreatePivot();
  CreateListener(pivot);
  At(2);
  HideEntity(pivot);
  // The fixture's tear-down checks that every object goes with the world.
}

// An entity's sound plays at once at the volume and range given, where the
// entity stands when the range is above 0 (at the listener otherwise),
// follows the entity as its sources are updated and stops with them.
TEST_F(ListenerEntity, AnEntitysSoundPlaysWhereItStandsFollowsItAndStopsWithIt) {
  Ref<TSound> tone = Tone(MixRate * 2);
  ASSERT_TRUE(tone);
  TPivot* e = CreatePivot();
  PositionEntity(e, Vec3(5, 0, 0));
  Ref<TSource> placed = EmitSound(e, tone, 100, 0.5f);
  Ref<TSource> near = EmitSound(e, tone, 0, 1);
  ASSERT_TRUE(placed && near);
  auto where = [](TSource* s) {
    ALint relative = -1;
    openal::alGetSourcei(s->id, AL_SOURCE_RELATIVE, &relative);
    TVec3 p{};
    openal::alGetSource3f(s->id, AL_POSITION, &p.x, &p.y, &p.z);
    return std::pair{relative, p};
  };
  ALfloat gain = 0, range = 0;
  openal::alGetSourcef(placed->id, AL_GAIN, &gain);
  openal::alGetSourcef(placed->id, AL_MAX_DISTANCE, &range);
  EXPECT_EQ(gain, 0.5f);
  EXPECT_EQ(range, 100.0f);
  EXPECT_EQ(placed->GetState(), SOURCE_PLAYING);
  EXPECT_EQ(near->GetState(), SOURCE_PLAYING);
  EXPECT_EQ(where(placed), std::pair(ALint(AL_FALSE), Vec3(5, 0, 0)));
  EXPECT_EQ(where(near).first, AL_TRUE);

  PositionEntity(e, Vec3(-3, 2, 0));
  e->Updatesources();
  EXPECT_EQ(where(placed), std::pair(ALint(AL_FALSE), Vec3(-3, 2, 0)));
  EXPECT_EQ(e->sources->Count(), 2u);
  e->Stopsources();
  EXPECT_EQ(placed->GetState(), SOURCE_STOPPED);
  EXPECT_EQ(near->GetState(), SOURCE_STOPPED);
  LiveSources->Clear();
}

TEST_F(ListenerEntity, WithoutTheOpenALLibraryNothingIsLeftBehind) {
  TListener* kept = At(1);
  StopOpenAL();
  audio_detail::SetLibraryName("libopenal-missing.so.0");
  const size_t entities = world->entities.Count();
  EXPECT_THROW(CreateListener(), FatalError);
  EXPECT_EQ(world->entities.Count(), entities);
  EXPECT_EQ(world->listeners.Count(), 1u);
  EXPECT_EQ(CurrentListener.Get(), kept);
  audio_detail::SetLibraryName(openal::DefaultLibraryName);
  StartLoopback();
}

namespace {
// A listener class whose constructor throws after the listener's own.
class FailingListener : public TListener {
public:
  FailingListener() { throw FatalError("listener failed"); }
};
}  // namespace

TEST_F(ListenerEntity, AFailedConstructionAfterTheListenersOwnHandsTheRolesBack) {
  TListener* kept = At(1);
  const size_t entities = world->entities.Count();
  EXPECT_THROW(new FailingListener(), FatalError);
  EXPECT_EQ(world->entities.Count(), entities);
  EXPECT_EQ(world->listeners.Count(), 1u);
  EXPECT_EQ(CurrentListener.Get(), kept);
  PositionEntity(kept, Vec3(4, 0, 0));
  EXPECT_EQ(HeardX(), 4);
}

}  // namespace
