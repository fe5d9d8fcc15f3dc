# Sources compile in batches of eight: the heavy headers are parsed, and the JSON, logging and test templates
# instantiated, once per batch instead of once per source, which cut a clean build's processor time to about
# a quarter. The batch files are written here rather than by CMake's own unity build, whose batches name
# each source by its absolute path: a clone elsewhere then had batches of other text, so the compiler cache
# had to preprocess every batch to find it. These name the sources relative to the batch, the same text in
# every clone, so a fresh clone's batches are found in the cache directly.

set(VORN_UNITY_BATCH_SIZE 8)

# Whether a source (an absolute path) of the target's folder may join a batch: C++ only, and not one that is
# generated or carries compile settings of its own (they would spread to the rest of its batch).
function(vorn_unity_batchable source folder out)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
    return()
  endif()
  foreach(property SKIP_UNITY_BUILD_INCLUSION GENERATED HEADER_FILE_ONLY COMPILE_DEFINITIONS COMPILE_OPTIONS
                   COMPILE_FLAGS INCLUDE_DIRECTORIES)
    get_source_file_property(value ${source} DIRECTORY ${folder} ${property})
    if(value)
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

function(vorn_unity_batch_target target)
  get_target_property(type ${target} TYPE)
  get_target_property(imported ${target} IMPORTED)
  if(imported OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  get_target_property(binary_folder ${target} BINARY_DIR)
  set(batch_folder ${binary_folder}/batches/${target})
  set(kept)
  set(batched)
  foreach(source IN LISTS sources)
    set(batchable FALSE)
    if(NOT source MATCHES "^\\$<")
      # A relative name would be taken relative to this folder, not the target's.
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${folder})
      vorn_unity_batchable(${path} ${folder} batchable)
    endif()
    if(batchable)
      list(APPEND batched ${path})
    else()
      list(APPEND kept ${source})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  set(position 0)
  foreach(path IN LISTS batched)
    math(EXPR index "${position} / ${VORN_UNITY_BATCH_SIZE}")
    file(RELATIVE_PATH relative ${batch_folder} ${path})
    string(APPEND text_${index} "#include \"${relative}\"\n")
    math(EXPR position "${position} + 1")
  endforeach()
  set(batches)
  foreach(number RANGE ${index})
    # Written only when its text changes, so configuring again rebuilds nothing.
    file(CONFIGURE OUTPUT ${batch_folder}/batch_${number}.cxx CONTENT "${text_${number}}" @ONLY)
    list(APPEND batches ${batch_folder}/batch_${number}.cxx)
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${batches} ${kept})
endfunction()

# Batches the sources of every target below the folder.
function(vorn_unity_batch_folder folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    vorn_unity_batch_target(${target})
  endforeach()
  get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    vorn_unity_batch_folder(${child})
  endforeach()
endfunction()
