// The part of the world that entities themselves use: which world is current
// and the lists an entity leaves when it goes. Everything a world does with
// its entities (start physics, update, render, pick) lives above, in world/.
#include "entity/World.h"

#include <string>

#include "core/Error.h"

// The settings every world reads, set by the engine's start-up and the
// renderer's; defined here beside the lists so that the layers reading them
// need nothing of the world above them.
int SceneGraphRes = 0;
float PhysicsSpeed = 0;
int MaxPassSize = 0;

namespace {
// Never destroyed: no world is torn down by a static destructor at exit.
Ref<TWorld>& CurrentRef() {
  static Ref<TWorld>* current = new Ref<TWorld>();
  return *current;
}
}  // namespace

TWorld* TWorld::Current() { return CurrentRef().Get(); }
void TWorld::SetCurrent(TWorld* w) { CurrentRef() = w; }

void TWorld::Unlist(TEntity* e) {
  for (TList<TEntity>* list :
       {&emitsoundlist, &entities, &cameras, &emitters, &bodies, &terrains, &meshes, &meshlayers, &lights,
        &activelights, &listeners, &coronas, &models, &animatedEntities, &controllers, &sprites,
        &queriedentities, &grounds, &meshupdatemap, &lightupdatemap, &visibleentities})
    while (list->Remove(e)) {
    }
  nodeupdatelist.Remove(e);
}

TWorld* CurrentWorld() { return TWorld::Current(); }

TWorld* TWorld::Require(const char* function) {
  TWorld* w = Current();
  if (!w) throw FatalError(std::string(function) + " needs a current world");
  return w;
}
