// Entry points of the evolution area: the per-mode dispatch of one generation's
// renewal (swarm moves, bee colony, cluster, layer, adsorption and
// variable-composition moves) and the saved local-best lists it keeps. Owns no
// data of its own here; the lists live in psomodule.
#pragma once

// Reads the saved local-best lists (results/Local_Structure_List.dat) of a
// picked-up run into the lists of the search.
void readdata();
// Reads the saved local-best lists through without using them: a cut or
// unreadable file stops the run before anything is written.
void check_local_best_file();
// Builds the population of generation step + 1 from the ranked generation step.
void structevolution(int step);

// Ranking of generation step by the kind of search: crystals, layers and
// molecular crystals (sortresultscry), clusters (sortresultsclu) or
// adsorption, each merging its ranked members into its local-best lists.
void dataprocessor(int step);
void sortresultscry(int step);
void sortresultsclu(int step);
