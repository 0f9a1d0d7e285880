/*
 * Answers a call to GCEnter with a notice marked not serious.
 */
#include "core/Object.h"
#include "core/Notify.h"

void GCEnter() { Notify("Don't call GCEnter!!!", false); }
