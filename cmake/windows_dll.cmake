# Quellar_32.dll and its import library, from the module's objects.
#
# On 32-bit Windows the __stdcall entry points are decorated (_Calcul_initial@16); the link
# removes the decoration from the exported names (--kill-at), and dlltool makes an import
# library that maps the decorated names a host's compiler asks for to the plain ones (-k).
# On 64-bit Windows nothing is decorated: the same list, without the sizes, serves both.
target_compile_definitions(quellar_objects PUBLIC QUELLAR_BUILDING_DLL)

set(QUELLAR_DEF_SOURCE ${CMAKE_SOURCE_DIR}/src/api/Quellar_32.def)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  file(READ ${QUELLAR_DEF_SOURCE} def_text)
  string(REGEX REPLACE "@[0-9]+" "" def_text "${def_text}")
  set(QUELLAR_DEF ${CMAKE_BINARY_DIR}/Quellar_32.def)
  file(WRITE ${QUELLAR_DEF} "${def_text}")
else()
  set(QUELLAR_DEF ${QUELLAR_DEF_SOURCE})
endif()

add_library(Quellar_32 SHARED $<TARGET_OBJECTS:quellar_objects> ${QUELLAR_DEF})
set_target_properties(Quellar_32 PROPERTIES OUTPUT_NAME Quellar_32 PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".dll.a")
target_link_libraries(Quellar_32 PRIVATE oleaut32)
target_link_options(Quellar_32 PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-undefined
                    -Wl,--kill-at -Wl,--enable-stdcall-fixup)

# The import library for hosts: Quellar_32.lib beside the DLL.
add_custom_command(TARGET Quellar_32 POST_BUILD
  COMMAND ${QUELLAR_DLLTOOL} -k -d ${QUELLAR_DEF} -D Quellar_32.dll -l $<TARGET_FILE_DIR:Quellar_32>/Quellar_32.lib
  COMMENT "Import library Quellar_32.lib")

# A host is linked against that import library, as a host of the product would be.
add_library(Quellar_32_import INTERFACE)
target_include_directories(Quellar_32_import INTERFACE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(Quellar_32_import INTERFACE $<TARGET_FILE_DIR:Quellar_32>/Quellar_32.lib oleaut32)
add_dependencies(Quellar_32_import Quellar_32)
