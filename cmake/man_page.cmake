# Writes the man page of one program or script from its --help with help2man.
#   cmake -DHELP2MAN=... -DNAME=<installed name> -DCOMMAND=<file to run>
#         -DDESCRIPTION=<one line> -DVERSION=<project version> -DOUTPUT=<page>
#         -DSECTIONS=<help2man include file, may be missing> -DPROGRAMS=<all pages, comma-separated>
#         -DDOC_DIR=<where README.md and docs/ are installed> -P man_page.cmake
# The page's EXAMPLES and FILES come from SECTIONS; SEE ALSO names the other
# programs of PROGRAMS and the installed documents.
# help2man names the page after the command it runs, so the command runs through a
# link under its installed name. A command whose --version prints nothing usable
# gets the project's version.
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
set(link_dir "${output_dir}/commands")
file(MAKE_DIRECTORY "${link_dir}")
file(CREATE_LINK "${COMMAND}" "${link_dir}/${NAME}" SYMBOLIC)

execute_process(COMMAND "${link_dir}/${NAME}" --version
                RESULT_VARIABLE version_status OUTPUT_VARIABLE version_text ERROR_QUIET)
set(version_option)
if(NOT version_status EQUAL 0 OR NOT version_text MATCHES "[0-9]+\\.[0-9]+")
    set(version_option "--version-string=${VERSION}")
endif()

set(include_file "${output_dir}/${NAME}.h2m")
set(sections "")
if(EXISTS "${SECTIONS}")
    file(READ "${SECTIONS}" sections)
endif()
string(REPLACE "," ";" programs "${PROGRAMS}")
list(REMOVE_ITEM programs "${NAME}")
set(see_also "")
foreach(program IN LISTS programs)
    string(REPLACE "-" "\\-" program "${program}")
    if(see_also)
        string(APPEND see_also ",\n")
    endif()
    string(APPEND see_also ".BR ${program} (1)")
endforeach()
string(REPLACE "-" "\\-" doc_dir "${DOC_DIR}")
file(WRITE "${include_file}" "${sections}
[SEE ALSO]
${see_also}
.PP
The README and the documents of docs/ are installed in
.IR ${doc_dir} :
docs/tools.md describes every program, docs/using\\-the\\-granule.md the
granule's variables and how to read them, docs/reliability.md how a day's pair
of files is put in place.
")

execute_process(COMMAND "${HELP2MAN}" --no-info --no-discard-stderr ${version_option}
                        "--include=${include_file}"
                        "--name=${DESCRIPTION}" "--output=${OUTPUT}" "${link_dir}/${NAME}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "help2man could not write the man page of ${NAME} from ${COMMAND} --help")
endif()
