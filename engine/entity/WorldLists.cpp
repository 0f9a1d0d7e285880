// The part of the world that entities themselves use: which world is current
// and the lists an entity leaves when it goes. Everything a world does with
// its entities (start physics, update, render, pick) lives above, in world/.
// The class's virtual destructor is defined here, so its type information is
// this layer's too.
#include "entity/WorldBase.h"

#include <GL/glew.h>

#include <string>

#include "core/AppLog.h"
#include "core/Error.h"
#include "platform/Window.h"

// The settings every world reads, set by the engine's start-up and the
// renderer's; defined here beside the lists so that the layers reading them
// need nothing of the world above them.
int SceneGraphRes = 0;
float PhysicsSpeed = 0;
int MaxPassSize = 0;

namespace {
// Never destroyed: no world is torn down by a static destructor at exit.
Ref<TWorldBase>& CurrentRef() {
  static Ref<TWorldBase>* current = new Ref<TWorldBase>();
  return *current;
}
}  // namespace

TWorldBase::~TWorldBase() = default;

TWorldBase* TWorldBase::Current() { return CurrentRef().Get(); }
void TWorldBase::SetCurrent(TWorldBase* w) { CurrentRef() = w; }

void TWorldBase::Unlist(TEntity* e) {
  for (TList<TEntity>* list :
       {&emitsoundlist, &entities, &cameras, &emitters, &bodies, &terrains, &meshes, &meshlayers, &lights,
        &activelights, &listeners, &coronas, &models, &animatedEntities, &controllers, &sprites,
        &queriedentities, &grounds, &meshupdatemap, &lightupdatemap, &visibleentities})
    while (list->Remove(e)) {
    }
  nodeupdatelist.Remove(e);
}

int SetWorld(TWorldBase* world) {
  if (!world) {
    AppLog("SetWorld: a world is required; the current world stays", APPLOG_WARNING);
    return 0;
  }
  TWorldBase::SetCurrent(world);
  if (GLContextCurrent()) {
    const float ambient[4] = {world->ambientlight.x, world->ambientlight.y, world->ambientlight.z, 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  }
  return 0;
}

TWorldBase* TWorldBase::Require(const char* function) {
  TWorldBase* w = Current();
  if (!w) throw FatalError(std::string(function) + " needs a current world");
  return w;
}
