// Variable-composition services that the population set-up calls.
#pragma once

// Sets up structmodule::vsc_struct for every allowed composition and marks each
// record's energy as failed.
void vsccreate();
