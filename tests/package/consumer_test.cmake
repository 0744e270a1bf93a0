# Builds and runs, against the library as installed and nothing else, a small
# consumer project, the README's example and the examples folder, as another
# project would, and the consumer once more through pkg-config; then runs a
# consumer's own test against the installed local service.
#
# With -DPACKAGES=ON the installed library is the Debian packages made of the
# build tree (CPack), unpacked with dpkg-deb -x into scratch roots: the test
# installs nothing into the system, so it changes none of the developer's
# packages and needs no root. Otherwise (a tree that does not install under
# /usr, or without the Debian tools) it is `cmake --install` of the
# components into scratch prefixes. Either way, the program, the library
# (runtime and development files) and the local service each get a root of
# their own.
#
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSCRATCH=... -DGENERATOR=...
#       -DCXX_COMPILER=... -DCLANG_COMPILER=... -DDOMAIN=... -DPKG_CONFIG=...
#       -DPYTHON=... -DAPI_XML=... [-DPACKAGES=ON -DCPACK=... -DDPKG_DEB=...]
#       -P consumer_test.cmake
#
# Every public function and value of the headers (api_refs.py lists them
# from Doxygen's XML in API_XML) is referenced by one program, linked with
# each compiler against the installed shared library alone and run: a
# declaration that the library does not export fails the link.
#
# The consumer and the examples are built by each compiler given (the
# project's own and clang, where there is one) at the C++ standard the
# package asks for, C++20.
cmake_minimum_required(VERSION 3.25)

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_file prefix path)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endfunction()

# Fails with `message` and the folder when `text` names a folder of the
# source or build tree that only the project itself may use.
function(expect_no_internal_paths text message)
  foreach(internal ${SOURCE_DIR}/include ${SOURCE_DIR}/src ${BUILD_DIR}/src)
    string(FIND "${text}" "${internal}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${message} ${internal}")
    endif()
  endforeach()
endfunction()

# The builds must see nothing of the source tree but what they compile.
function(expect_no_source_includes build_dir)
  file(READ ${build_dir}/build.ninja ninja)
  expect_no_internal_paths("${ninja}" "${build_dir} uses")
endfunction()

# The code block of the README's section on the library.
function(extract_readme_snippet out)
  file(READ ${SOURCE_DIR}/README.md readme)
  string(FIND "${readme}" "## Using the library" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md has no section \"Using the library\"")
  endif()
  string(SUBSTRING "${readme}" ${at} -1 section)
  if(NOT section MATCHES "```cpp\n(.*)")
    message(FATAL_ERROR "README.md: no ```cpp block under \"Using the library\"")
  endif()
  string(FIND "${CMAKE_MATCH_1}" "```" end)
  string(SUBSTRING "${CMAKE_MATCH_1}" 0 ${end} code)
  file(WRITE ${out} "${code}")
endfunction()

file(REMOVE_RECURSE ${SCRATCH})
if(PACKAGES)
  file(MAKE_DIRECTORY ${SCRATCH}/debs)
  run_step("make the packages" ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake
    -B ${SCRATCH}/debs)
  # package name | its root
  foreach(unpack "qrx_|program" "libquarrix[0-9]*_|library" "libquarrix-dev_|library"
      "quarrix-sandbox_|sandbox")
    string(REPLACE "|" ";" unpack "${unpack}")
    list(GET unpack 0 name)
    list(GET unpack 1 root)
    file(GLOB deb ${SCRATCH}/debs/${name}*.deb)
    if(NOT deb)
      message(FATAL_ERROR "no package ${name}*.deb")
    endif()
    run_step("unpack ${deb}" ${DPKG_DEB} -x ${deb} ${SCRATCH}/${root})
  endforeach()
  set(PREFIX ${SCRATCH}/library/usr)
  set(PROGRAM_PREFIX ${SCRATCH}/program/usr)
  set(SANDBOX_PREFIX ${SCRATCH}/sandbox/usr)
else()
  set(PREFIX ${SCRATCH}/library)
  set(PROGRAM_PREFIX ${SCRATCH}/program)
  set(SANDBOX_PREFIX ${SCRATCH}/sandbox)
  foreach(component runtime dev)
    run_step("install ${component}" ${CMAKE_COMMAND} --install ${BUILD_DIR}
      --prefix ${PREFIX} --component ${component})
  endforeach()
  run_step("install the program" ${CMAKE_COMMAND} --install ${BUILD_DIR}
    --prefix ${PROGRAM_PREFIX} --component qrx)
  run_step("install the local service" ${CMAKE_COMMAND} --install ${BUILD_DIR}
    --prefix ${SANDBOX_PREFIX} --component sandbox)
endif()

foreach(path bin/qrx share/man/man1/qrx.1.gz share/bash-completion/completions/qrx
    share/zsh/vendor-completions/_qrx share/fish/vendor_completions.d/qrx.fish
    share/doc/qrx/copyright share/doc/qrx/changelog.gz)
  expect_file(${PROGRAM_PREFIX} ${path})
endforeach()
foreach(path bin/quarrix-sandbox share/man/man1/quarrix-sandbox.1.gz)
  expect_file(${SANDBOX_PREFIX} ${path})
endforeach()
if(EXISTS ${PROGRAM_PREFIX}/include OR EXISTS ${SANDBOX_PREFIX}/include)
  message(FATAL_ERROR "a program's component installs headers")
endif()
if(EXISTS ${PREFIX}/bin)
  message(FATAL_ERROR "the library's components install programs")
endif()
file(GLOB_RECURSE config RELATIVE ${PREFIX} ${PREFIX}/*/quarrixConfig.cmake)
if(NOT config)
  message(FATAL_ERROR "no quarrixConfig.cmake under ${PREFIX}")
endif()

# Exactly the public headers, nothing from src/.
file(GLOB public RELATIVE ${SOURCE_DIR}/include ${SOURCE_DIR}/include/quarrix/*.h)
file(GLOB_RECURSE installed RELATIVE ${PREFIX}/include ${PREFIX}/include/*)
list(SORT public)
list(SORT installed)
if(NOT public STREQUAL installed)
  message(FATAL_ERROR "installed headers: ${installed}\npublic headers: ${public}")
endif()

extract_readme_snippet(${SCRATCH}/readme_snippet.cpp)

set(compilers ${CXX_COMPILER})
if(CLANG_COMPILER)
  list(APPEND compilers ${CLANG_COMPILER})
endif()
configure_file(${SOURCE_DIR}/tests/package/consumer/expected.txt.in ${SCRATCH}/expected.txt @ONLY)
file(READ ${SCRATCH}/expected.txt expected)
file(READ ${SOURCE_DIR}/tests/package/consumer/sandbox_expected.txt sandbox_expected)

foreach(cxx ${compilers})
  get_filename_component(tag ${cxx} NAME)
  set(project_args -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${cxx}
    -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_BUILD_TYPE=Debug)

  run_step("configure consumer (${tag})" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/package/consumer
    -B ${SCRATCH}/consumer-${tag} ${project_args} -DQX_README_SNIPPET=${SCRATCH}/readme_snippet.cpp)
  file(STRINGS ${SCRATCH}/consumer-${tag}/CMakeCache.txt found REGEX "^quarrix_DIR:")
  if(NOT found MATCHES "=${PREFIX}/")
    message(FATAL_ERROR "the consumer found another quarrix: ${found}")
  endif()
  run_step("build consumer (${tag})" ${CMAKE_COMMAND} --build ${SCRATCH}/consumer-${tag})
  expect_no_source_includes(${SCRATCH}/consumer-${tag})
  # The package asks for C++20, not more.
  file(READ ${SCRATCH}/consumer-${tag}/build.ninja ninja)
  if(NOT ninja MATCHES "-std=(c|gnu)\\+\\+20")
    message(FATAL_ERROR "the consumer (${tag}) was not built as C++20")
  endif()

  run_step("run consumer (${tag})" ${SCRATCH}/consumer-${tag}/consumer)
  if(NOT step_output STREQUAL expected)
    message(FATAL_ERROR "consumer (${tag}) printed:\n${step_output}\nexpected:\n${expected}")
  endif()

  # The consumer's own test, against the installed local service.
  run_step("run the consumer's test against quarrix-sandbox (${tag})"
    ${SCRATCH}/consumer-${tag}/sandbox_test ${SANDBOX_PREFIX}/bin/quarrix-sandbox ${SCRATCH}/download-${tag})
  if(NOT step_output STREQUAL sandbox_expected)
    message(FATAL_ERROR "the consumer's test (${tag}) printed:\n${step_output}\nexpected:\n${sandbox_expected}")
  endif()

  run_step("configure examples (${tag})" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples
    -B ${SCRATCH}/examples-${tag} ${project_args})
  run_step("build examples (${tag})" ${CMAKE_COMMAND} --build ${SCRATCH}/examples-${tag})
  expect_no_source_includes(${SCRATCH}/examples-${tag})
endforeach()

# The same consumer through pkg-config, built as strictly as the library's
# own code would want it.
file(GLOB_RECURSE pc ${PREFIX}/*/quarrix.pc)
if(NOT pc)
  message(FATAL_ERROR "no quarrix.pc under ${PREFIX}")
endif()
get_filename_component(pc_dir ${pc} DIRECTORY)
get_filename_component(lib_dir ${pc_dir} DIRECTORY)
run_step("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
  ${PKG_CONFIG} --define-variable=prefix=${PREFIX} --cflags --libs quarrix)
separate_arguments(pc_flags UNIX_COMMAND "${step_output}")
expect_no_internal_paths("${step_output}" "pkg-config names")
# The one library, and where it lies.
run_step("pkg-config --libs" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
  ${PKG_CONFIG} --define-variable=prefix=${PREFIX} --libs quarrix)
string(REGEX REPLACE "-L[^ ]+ *" "" libs "${step_output}")
# A sanitized library also asks for the sanitizers' run-time.
string(REGEX REPLACE "-fsanitize=[^ ]+ *" "" libs "${libs}")
string(STRIP "${libs}" libs)
if(NOT libs STREQUAL "-lquarrix")
  message(FATAL_ERROR "pkg-config --libs quarrix gives ${step_output}")
endif()
foreach(cxx ${compilers})
  get_filename_component(tag ${cxx} NAME)
  run_step("build consumer with pkg-config (${tag})" ${cxx} -std=c++20 -Wall -Wextra -Werror
    ${SOURCE_DIR}/tests/package/consumer/main.cpp ${pc_flags} -o ${SCRATCH}/consumer-pc-${tag})
  run_step("run consumer built with pkg-config (${tag})"
    ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir} ${SCRATCH}/consumer-pc-${tag})
  if(NOT step_output STREQUAL expected)
    message(FATAL_ERROR "consumer built with pkg-config (${tag}) printed:\n${step_output}\nexpected:\n${expected}")
  endif()
endforeach()

# Every public declaration, against the installed shared library alone.
if(NOT PYTHON OR NOT EXISTS ${API_XML}/index.xml)
  message(FATAL_ERROR "no Doxygen XML of the headers in ${API_XML}, or no python3: "
    "scripts/install-deps.sh package installs Doxygen and Python")
endif()
# The reference opens on the library's overview; each namespace has a page
# that lists its functions and values.
set(html share/doc/libquarrix-dev/html)
foreach(page index.html namespacequarrix.html namespacequarrix_1_1http.html
    namespacequarrix_1_1rangehttp.html namespacequarrix_1_1testing.html)
  expect_file(${PREFIX} ${html}/${page})
endforeach()
file(READ ${PREFIX}/${html}/index.html index)
file(READ ${PREFIX}/${html}/namespacequarrix.html namespace)
if(NOT index MATCHES "The quarrix library" OR NOT index MATCHES "QUARRIX_ASSIGN_OR_RETURN"
    OR NOT namespace MATCHES "ErrCanceled" OR NOT namespace MATCHES "BBoxFromSlice")
  message(FATAL_ERROR "the reference's index or namespace page lacks the library's overview or members")
endif()
# A sanitized library needs its run-time first in the program, as its
# pkg-config flags say.
set(sanitizer_flags ${pc_flags})
list(FILTER sanitizer_flags INCLUDE REGEX "^-fsanitize=")
run_step("list the public declarations" ${PYTHON} ${SOURCE_DIR}/tests/package/api_refs.py
  ${API_XML} ${SCRATCH}/api_refs.cpp)
foreach(cxx ${compilers})
  get_filename_component(tag ${cxx} NAME)
  run_step("link every public declaration (${tag})" ${cxx} -std=c++20 -Wall -Wextra -Werror
    -I${PREFIX}/include ${SCRATCH}/api_refs.cpp ${sanitizer_flags} -L${lib_dir} -lquarrix
    -Wl,--no-undefined -o ${SCRATCH}/api_refs-${tag})
  run_step("run every public declaration (${tag})"
    ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir} ${SCRATCH}/api_refs-${tag})
  message(STATUS "api_refs (${tag}): ${step_output}")
endforeach()

file(REMOVE_RECURSE ${SCRATCH})
