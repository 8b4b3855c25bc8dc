# Broker address resolution: the shared code and the machine-wide store,
# data folder and text conversion beneath it. The platform list already
# carries its folder prefix here.
list(APPEND qelhalvex_sources endpoints/broker_address.cpp)
if(WIN32)
    list(APPEND qelhalvex_platform_sources
        platform/windows/machine_store.cpp platform/windows/folders.cpp platform/windows/text.cpp)
else()
    list(APPEND qelhalvex_platform_sources
        platform/posix/machine_store.cpp platform/posix/folders.cpp platform/posix/text.cpp)
endif()
