# Install step: copies the prepared models (QUILLORA_MODELS_SOURCE) into the install prefix
# (QUILLORA_MODELS_DESTINATION, relative to it). The checkout may hold links to the models; the
# installed copy gets the files themselves.
foreach(need facemesh.onnx face_geometry.json)
  if(NOT EXISTS "${QUILLORA_MODELS_SOURCE}/${need}")
    message(FATAL_ERROR "The models are not prepared (${QUILLORA_MODELS_SOURCE}/${need} is missing): "
                        "run scripts/setup, then install again.")
  endif()
endforeach()
file(GLOB models LIST_DIRECTORIES false "${QUILLORA_MODELS_SOURCE}/*.onnx" "${QUILLORA_MODELS_SOURCE}/*.json"
     "${QUILLORA_MODELS_SOURCE}/*.LICENSE")
list(SORT models)
foreach(model IN LISTS models)
  get_filename_component(name "${model}" NAME)
  file(REAL_PATH "${model}" real)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${QUILLORA_MODELS_DESTINATION}" TYPE FILE RENAME "${name}"
       FILES "${real}")
endforeach()
