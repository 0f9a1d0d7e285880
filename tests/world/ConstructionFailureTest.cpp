// Constructors that throw leave nothing behind: no list, parent, queue or
// current-world handle refers to the object that was never finished.
#include <functional>
#include <ostream>
#include <string>

#include "WorldTestSupport.h"
#include "core/Error.h"
#include "physics/Body.h"
#include "physics/Shape.h"
#include "mesh/Mesh.h"
#include "render/Light.h"
#include "entity/Pivot.h"

namespace {
// Entity classes whose constructors join more of the world and then throw.
class FailingPivot : public TPivot {
public:
  explicit FailingPivot(TEntity* parent) {
    SetParent(parent);
    useSceneGraph = 1;
    SetPosition(Vec3(1, 2, 3));  // queues the entity for the scene graph
    EnableQueries();
    throw FatalError("pivot failed");
  }
};

class FailingBody : public TBody {
public:
  FailingBody() {
    CreateNewtonBody(CreateShapeBox(1, 1, 1));
    SetMass(5);
    throw FatalError("body failed");
  }
};

class FailingLight : public TPointLight {
public:
  FailingLight() { throw FatalError("light failed"); }
};

// What the failed constructors could have left behind.
struct WorldState {
  size_t entities, bodies, cameras, lights, queued, queried, kids;
  bool physicsBodies;
  bool operator==(const WorldState&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const WorldState& s) {
    return os << "entities " << s.entities << ", bodies " << s.bodies << ", cameras " << s.cameras << ", lights "
              << s.lights << ", queued " << s.queued << ", queried " << s.queried << ", parent's children "
              << s.kids << ", physics bodies " << s.physicsBodies;
  }
};
WorldState StateOf(const TWorld* w, const TEntity* parent) {
  return WorldState{w->entities.Count(),       w->bodies.Count(),         w->cameras.Count(),
                    w->lights.Count(),         w->nodeupdatelist.Count(), w->queriedentities.Count(),
                    size_t(parent->CountChildren()), NewtonWorldGetFirstBody(w->newtonWorld) != nullptr};
}
}  // namespace

TEST_F(WorldTest, AnEntityWhoseConstructorThrowsLeavesNothingBehind) {
  TPivot* parent = CreatePivot();
  TPivot* sibling = CreatePivot(parent);
  const struct {
    const char* name;
    std::function<TEntity*()> make;
  } cases[] = {
      {"pivot", [&] { return new FailingPivot(parent); }},
      {"body", [] { return new FailingBody(); }},
      {"light", [] { return new FailingLight(); }},
  };
  for (const auto& c : cases) {
    const WorldState before = StateOf(world, parent);
    const auto live = Object::LiveObjects();
    EXPECT_THROW(c.make(), FatalError) << c.name;
    EXPECT_EQ(StateOf(world, parent), before) << c.name;
    EXPECT_EQ(Object::LiveObjects(), live) << c.name;
  }
  // The world and the survivors work on (ASan sees any dangling reference).
  parent->SetPosition(Vec3(0, 1, 0));
  EXPECT_EQ(parent->GetChild(1), sibling);
  EXPECT_EQ(world->entities.First(), sibling);
  world->Clear();
  EXPECT_TRUE(world->entities.IsEmpty());
}

namespace {
// Counts the physics worlds made and destroyed through the binding.
int gPhysicsWorlds = 0;
decltype(NewtonCreate) gRealCreate = nullptr;
decltype(NewtonDestroy) gRealDestroy = nullptr;
NewtonWorld* CountingCreate(NewtonAllocMemory a, NewtonFreeMemory f) {
  ++gPhysicsWorlds;
  return gRealCreate(a, f);
}
void CountingDestroy(const NewtonWorld* w) {
  --gPhysicsWorlds;
  gRealDestroy(w);
}
void FailingThreadsCount(const NewtonWorld*, int) { throw FatalError("no solver threads"); }
}  // namespace

TEST_F(WorldTest, AWorldWhosePhysicsSetupFailsLeavesThePreviousWorldCurrent) {
  gRealCreate = NewtonCreate;
  gRealDestroy = NewtonDestroy;
  const auto realThreads = NewtonSetThreadsCount;
  NewtonCreate = CountingCreate;
  NewtonDestroy = CountingDestroy;
  NewtonSetThreadsCount = FailingThreadsCount;
  gPhysicsWorlds = 0;
  const auto live = Object::LiveObjects();
  std::string error;
  try {
    new TWorld();
  } catch (const FatalError& e) {
    error = e.what();
  }
  NewtonCreate = gRealCreate;
  NewtonDestroy = gRealDestroy;
  NewtonSetThreadsCount = realThreads;
  EXPECT_EQ(error, "no solver threads");
  EXPECT_EQ(CurrentWorld(), world.Get());
  EXPECT_EQ(gPhysicsWorlds, 0) << "the physics world made before the failure was not destroyed";
  EXPECT_EQ(Object::LiveObjects(), live);
  // New entities still join the previous world.
  TPivot* p = CreatePivot();
  EXPECT_EQ(p->world.Get(), world.Get());
}
