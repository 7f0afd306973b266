/*
 * Builds the shared list on first use, then returns it.
 */
#include "masterlist/master_list.h"

MasterList& masterList() {
  static MasterList instance;
  return instance;
}
