#include "audio/Listener.h"

#include "audio/ListenerRules.h"
#include "audio/OpenAL.h"
#include "entity/WorldBase.h"

// Never destroyed: releasing a listener from a static destructor would tear
// down its world (and the physics world) after the libraries have gone.
Ref<TListener>& CurrentListener = *new Ref<TListener>();

namespace {

using Rules = ListenerRules<TListener, TEntity>;

TList<TEntity>* ListenersOf(TWorldBase* world) { return world ? &world->listeners : nullptr; }
TList<TEntity>* CurrentWorldListeners() { return ListenersOf(TWorldBase::Current()); }

}  // namespace

TListener::TListener() {
  // Started before the listener joins its list or becomes current; when it
  // throws, the entity part leaves the world again as it is destroyed.
  StartOpenAL();
  SetKey("class", "Listener");
  Rules::Constructed(this, ListenersOf(world), link, CurrentListener);
}

// Still in its world's listener list only when the constructor of a class
// derived from the listener threw: give up the roles as Free does.
TListener::~TListener() {
  if (!link || link->Removed()) return;
  // The failed construction frees the memory itself: one extra hold keeps
  // the releases below from deleting the object a second time.
  Retain();
  Rules::Freed(this, link, CurrentWorldListeners(), CurrentListener);
}

int TListener::Free() {
  Ref<TEntity> self(this);
  Rules::Freed(this, link, CurrentWorldListeners(), CurrentListener);
  return TEntity::Free();
}

int TListener::ShowUpdate() {
  // The parent's ShowUpdate reaches children hidden by themselves too; such
  // a listener stays hidden and must not become the ear.
  if (_hidden == 0) Rules::ShowUpdating(this, CurrentListener);
  return TEntity::ShowUpdate();
}

int TListener::HideUpdate() {
  // Handing the current role on may drop the last hold but this one.
  Ref<TEntity> self(this);
  Rules::HideUpdating(this, ListenersOf(world), CurrentWorldListeners(), CurrentListener);
  return TEntity::HideUpdate();
}

int TListener::DoUpdateMatrixStuff() {
  TEntity::DoUpdateMatrixStuff();
  Rules::MatrixUpdated(this);
  return 0;
}

Ref<TEntity> TListener::Copy(int recursive) {
  Ref<TListener> copy(new TListener());
  CopyTo(copy, recursive);
  // CopyTo moves the copy's matrix without a matrix update, and may copy a
  // set hidden flag without a hide update: hear the copy where it stands, or
  // hand the roles on as hiding it would (`copy` holds it meanwhile).
  if (copy->Hidden())
    Rules::HideUpdating(copy, ListenersOf(copy->world), CurrentWorldListeners(), CurrentListener);
  else
    Rules::MatrixUpdated(copy);
  return copy;
}

TListener* TListener::GetFirst() { return Rules::FirstVisible(CurrentWorldListeners()); }

TListener* CreateListener(TEntity* parent) {
  TListener* listener = new TListener();
  if (parent) listener->SetParent(parent, 0);
  return listener;
}
