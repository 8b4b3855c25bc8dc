// A host program as a Windows user of the DLL builds it: only the exported
// headers, linked against the import library, run with the DLL beside it.

#include <torvel/qel/halvex.h>

#include <iostream>

int main()
{
    Torvel::Qel::Halvex::ConnectionDetails details;
    const std::string text = Torvel::Qel::Halvex::ConnectionDetails::Serialize(details);
    std::cout << text << std::endl;
    return text.empty() ? 1 : 0;
}
