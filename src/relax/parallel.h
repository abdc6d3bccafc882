// Parallel VASP runs (Parallel = T): the checks of their settings, the job
// directories caldir1 ... caldir<NumberOfParallel>, the hosts of machinefile,
// and one generation run through the helper script mpi.py in those directories.
#pragma once
#include <string>
#include <vector>

namespace inputmodule {
struct input_paras_type;
}

namespace relax {

struct MemberFiles;

// The file in which the program hands mpi.py what it decided for a
// generation (members, stages, MaxTime, Kgrid, Command, job directories, the
// hosts of machinefile), so that input.dat and machinefile have one reading,
// the program's.
inline constexpr const char* kParallelSettings = "mpi_settings";

// The whole parallel run in the working directory, declared as every run
// is: the settings file the program writes for it, and the helper scripts
// that run it (mpi.py and every script it loads). Every job can reach them
// (a job directory lies below), so before each generation each must be the
// program's own script, regular and unchanged: else the run stops with a
// framed error naming it and what stands there, and nothing is run that
// could wait on it or run in its place.
const MemberFiles& parallel_run_files();

// Stops with a framed error, while input.dat is read, when a parallel run
// could not work: no job directory, or k-point spacings that make no KPOINTS.
void check_parallel_input(const inputmodule::input_paras_type& p);

// The hosts of a machinefile, one a line in its order: read as every input
// text (a byte-order mark dropped, LF, CRLF or CR line ends), a '#' starts a
// remark that runs to the end of its line, blanks and tabs around a host go,
// and a line that holds nothing else is no host. A host keeps the words of its
// line ("n1 slots=4"). A missing or unreadable file is a framed error.
std::vector<std::string> machinefile_hosts(const std::string& path);

// The text of the settings file for the run record `p` and the hosts: one
// "<key> <value>" line each, a "host <host>" line per host in their order,
// the command last, as it stands after "command ".
std::string parallel_settings_text(const inputmodule::input_paras_type& p, const std::vector<std::string>& hosts);

// The mark the program leaves in every job directory it makes: only a
// caldir<n> holding it is the program's to empty or remove, or one an earlier
// version made before it left the mark, known by holding nothing but what
// that version and its VASP jobs wrote there, the host share (snodefile)
// first (or nothing at all).
inline constexpr const char* kJobDirectoryMark = ".veltris-caldir";

// Refuses the start, framed and naming it, when what stands at a job
// directory the run uses (caldir1 ... caldir<NumberOfParallel>) is not one
// the program made, of this version or an earlier one: a folder of the
// user's, a link (never followed), a file or anything else. Nothing is
// written, moved or removed.
void check_job_directories(const inputmodule::input_paras_type& p);

// The job directories at a start (`earlier_removed`) or before a generation,
// after check_job_directories. Only a directory named caldir<n> (n a number
// without leading zeros) that the program made (kJobDirectoryMark) is the
// program's: any other name (caldir_backup, caldirs.txt) and any other
// caldir<n> beyond the run's are never touched. At a start every caldir<n>
// an earlier run made is removed with what it holds; then caldir1 ...
// caldir<NumberOfParallel> that are missing are made, each with the mark.
void prepare_job_directories(const inputmodule::input_paras_type& p, bool earlier_removed);

// Runs generation `step` through mpi.py: every stage template, a machinefile
// with a host for each job directory, and job directories must be there
// before any job starts, and every member's starting cell must take the
// spacings of Kgrid its stages use (a framed stop naming the file or key
// otherwise), and the scripts of parallel_run_files the program's own; then
// the settings file is written and mpi.py run. A failure of mpi.py itself
// stops the run framed; a member whose own run failed is named in a notice
// and fails alone.
void run_parallel_generation(int step);

}  // namespace relax
