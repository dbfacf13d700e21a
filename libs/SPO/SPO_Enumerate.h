// Which serial ports the unit detector probes. A port list is sorted without
// case in the user's locale and holds no name twice.
#pragma once

#include <string>
#include <vector>

namespace spo {

using PortList_t = std::vector<std::wstring>;

// Nothing when "DoSerial" is off; every candidate when "DoAutoSerial" is on;
// else only the "SerialPort" value.
PortList_t GetSerialPortsToSearch(const std::string& ttyClassDir = "/sys/class/tty");
// The fixed names /dev/ttyS0 to /dev/ttyS7, the built-in serial ports that
// have a UART, the plugged-in USB serial ports and the names configured for
// the program, merged.
PortList_t EnumerateSerialPorts(const std::string& ttyClassDir = "/sys/class/tty");

// The sources, each sorted. The tty class folder is /sys/class/tty unless a
// test gives another.
PortList_t GetSerialCommPorts(const std::string& ttyClassDir = "/sys/class/tty");
PortList_t GetPnpPorts(const std::string& ttyClassDir = "/sys/class/tty");
// The value names under the machine maker key's "SerialPortSpecification".
PortList_t GetSpecifiedPorts();

// The sorted union; a name in both lists is taken from the first.
PortList_t MergePortLists(const PortList_t& first, const PortList_t& second);
void SortPortList(PortList_t& ports);

}  // namespace spo
