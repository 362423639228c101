# Merges the raw profiles that the instrumented binaries wrote, reports the coverage of the
# sources, and fails unless every line, region and branch of them was run.
#
# Run with cmake -P, given:
#   PROFDATA, COV  llvm-profdata and llvm-cov
#   PROFILES       the directory of *.profraw files; they are removed once merged, and a report
#                  with no new ones reports on the last merged
#   REPORT         where coverage.profdata and html/ are written
#   SOURCES        the directory whose files are reported
#   OBJECTS        the instrumented binaries, separated by commas

set(merged "${REPORT}/coverage.profdata")
file(GLOB raw_profiles "${PROFILES}/*.profraw")
if(raw_profiles)
    execute_process(COMMAND "${PROFDATA}" merge -sparse ${raw_profiles} -o "${merged}"
        COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE ${raw_profiles})
elseif(NOT EXISTS "${merged}")
    message(FATAL_ERROR "No profiles in ${PROFILES}: run the tests of this build first")
endif()

string(REPLACE "," ";" objects "${OBJECTS}")
list(POP_FRONT objects first_object)
list(TRANSFORM objects PREPEND "--object=")
set(coverage_of "${first_object}" ${objects} "--instr-profile=${merged}")

execute_process(COMMAND "${COV}" report ${coverage_of} --show-branch-summary --show-region-summary
    "${SOURCES}"
    COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${COV}" show ${coverage_of} --format=html --show-branches=count
    --show-line-counts-or-regions "--output-dir=${REPORT}/html" "${SOURCES}"
    COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "HTML report: ${REPORT}/html/index.html")

execute_process(COMMAND "${COV}" export ${coverage_of} --summary-only "${SOURCES}"
    OUTPUT_VARIABLE summary
    COMMAND_ERROR_IS_FATAL ANY)
set(shortfall "")
foreach(kind lines regions branches)
    string(JSON count GET "${summary}" data 0 totals ${kind} count)
    string(JSON covered GET "${summary}" data 0 totals ${kind} covered)
    message(STATUS "Covered ${kind}: ${covered} of ${count}")
    if(NOT covered EQUAL count)
        math(EXPR missed "${count} - ${covered}")
        string(APPEND shortfall " ${missed} ${kind}")
    endif()
endforeach()
if(shortfall)
    message(FATAL_ERROR "Not covered by the tests:${shortfall}; see ${REPORT}/html/index.html")
endif()
