// Local-best lists of the swarm search: the merge of a ranked generation into
// the lists (the lists themselves live with the population).
#pragma once
#include <string>
#include <vector>

#include "population/localbest.h"

// Merges the ranked members (sortid: 0-based slots, best first) into the
// local-best lists and saves them. Failed members (fitness failure_value or
// not a number) never enter a list.
void buildpsodata(int step, int n, const std::vector<int>& sortid);
// The group (0-based) of ranked member m in the local-best lists.
int lbest_group(int m);
// Writes every list to results/Local_Structure_List.dat.
void savepsodata();
