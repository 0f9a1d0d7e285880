#pragma once
#include "entity/Entity.h"

// The entity OpenAL hears from. Every change of its global matrix through a
// matrix update, while it is visible, moves OpenAL's one listener to it. A
// world may hold several listeners; the newest one, or the one shown last, is
// the engine's current ear (CurrentListener), which hands the role on when it
// is hidden or freed. Carries the key "class" = "Listener". Main thread only.
class TListener : public TEntity {
public:
  // Joins the current world at the front of its listener list, becomes the
  // current listener and is heard from at once. Starts audio; FatalError
  // (leaving no trace in the world) when the OpenAL library cannot be loaded.
  TListener();
  ~TListener() override;

  // Leaves the world's listener list; when current, the first visible
  // listener of the current world takes over (OpenAL's listener stays where
  // it was). Then frees the entity.
  int Free() override;
  // A visible listener that is shown is heard from and becomes current; one
  // whose own hidden flag is still set (shown only through its parent) stays
  // out of the way.
  int ShowUpdate() override;
  // OpenAL goes to the first visible listener of this listener's world; the
  // current role, when this one has it, to the first visible listener of the
  // current world. A listener hidden only through an ancestor still counts as
  // visible here, so it keeps both.
  int HideUpdate() override;
  // The follow-up of a new matrix, the last step of every matrix update and
  // of SetMatrix and AlignToVector: a visible listener is then heard from,
  // current or not.
  int DoUpdateMatrixStuff() override;
  // A new listener with this one's state (recursive: and copies of the
  // children). It becomes current and is heard from where it stands; a copy
  // of a hidden listener hands both on as a hidden one does.
  Ref<TEntity> Copy(int recursive) override;

  // The first listener of the current world that is not hidden; Null when
  // there is none or no world is current.
  static TListener* GetFirst();

  // The listener's link in its world's `listeners` list (TEntity::link stays
  // its link in the world's entity list).
  Ref<TLink<TEntity>> link;
};

// The current listener, the ear of the engine's impact sounds, or Null. It
// holds a reference to its listener.
extern Ref<TListener>& CurrentListener;

// A new listener in the current world; with a parent, attached to it keeping
// its identity local transform, so it sits at the parent's origin with the
// parent's orientation and OpenAL hears from there at once.
TListener* CreateListener(TEntity* parent = nullptr);
