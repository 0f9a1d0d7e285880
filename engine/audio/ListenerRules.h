#pragma once
#include "audio/OpenAL.h"
#include "core/List.h"
#include "core/Object.h"

// The rules by which listener entities share OpenAL's one listener and the
// engine's current ear. The listener entity calls them from its construction,
// Free, HideUpdate, ShowUpdate and UpdateMatrix; they are written against
// what they need of it, so that they hold for any listener type L with
//   int Hidden() const     non-zero when it or an ancestor is hidden,
//   mat.Pointer()          its global matrix as 16 floats.
// `listeners` lists are a world's listeners, newest first, held as E (a base
// of L, such as the entity base class; every element is an L); `current` is
// the current-listener global, which holds a reference to its listener.
template <class L, class E = L>
struct ListenerRules {
  using List = TList<E>;

  // The first listener of the list that is not hidden; Null when none (also
  // for a Null list).
  static L* FirstVisible(const List* listeners) {
    if (!listeners) return nullptr;
    for (E* l : *listeners)
      if (l && !l->Hidden()) return static_cast<L*>(l);
    return nullptr;
  }

  // A new listener joins the front of its world's list, becomes current and
  // is heard from at once.
  static void Constructed(L* self, List* ownListeners, Ref<TLink<E>>& link, Ref<L>& current) {
    link = ownListeners->AddFirst(self);
    current = self;
    SetListenerMatrix(self->mat.Pointer());
  }

  // A freed listener leaves its world's list; when it was current, the first
  // visible listener of the current world takes over (OpenAL's listener stays
  // where it was).
  static void Freed(L* self, Ref<TLink<E>>& link, const List* currentWorldListeners,
                    Ref<L>& current) {
    Ref<L> keep(self);
    if (link) {
      link->Remove();
      link = nullptr;
    }
    if (current.Get() == self) current = FirstVisible(currentWorldListeners);
  }

  // Runs before the entity's own hide update, so that a listener hidden only
  // through an ancestor still counts as visible here. OpenAL is handed to the
  // first visible listener of the listener's own world; the current role to
  // the first visible one of the current world. The caller holds self for
  // the call: handing the current role on drops `current`'s hold, which may
  // be the last but the caller's.
  static void HideUpdating(L* self, const List* ownListeners, const List* currentWorldListeners,
                           Ref<L>& current) {
    if (L* heard = FirstVisible(ownListeners)) SetListenerMatrix(heard->mat.Pointer());
    if (current.Get() == self) current = FirstVisible(currentWorldListeners);
  }

  // A shown listener is heard from and becomes current.
  static void ShowUpdating(L* self, Ref<L>& current) {
    SetListenerMatrix(self->mat.Pointer());
    current = self;
  }

  // After the entity's matrix update: every visible listener that moves is
  // heard from, current or not.
  static void MatrixUpdated(L* self) {
    if (!self->Hidden()) SetListenerMatrix(self->mat.Pointer());
  }
};
