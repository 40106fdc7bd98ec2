"""Record sizes and field offsets as include/tvbase.h asserts them: generated
by bindings/generate.py. Do not edit."""
from typing import Dict, Tuple

SIZES: Dict[str, int] = {
    'AddressArray': 48,
    'HostConnectInfo': 182,
    'EnvironmentRecord': 256,
    'HostDefinitionName': 128,
    'HostInfoEntry': 544,
    'WebServerInfo': 5,
    'SignOnResult': 132,
}

OFFSETS: Dict[Tuple[str, str], int] = {
    ('AddressArray', 'ipv4Octet'): 0,
    ('AddressArray', 'ipv6Value'): 8,
    ('HostConnectInfo', 'hostName'): 0,
    ('HostConnectInfo', 'address'): 132,
    ('HostConnectInfo', 'protocolLevel'): 180,
    ('EnvironmentRecord', 'firstByte'): 0,
    ('EnvironmentRecord', 'number'): 2,
    ('EnvironmentRecord', 'values'): 4,
    ('EnvironmentRecord', 'flagBit0'): 44,
    ('EnvironmentRecord', 'lastByte'): 45,
    ('EnvironmentRecord', 'lastNumber'): 46,
    ('EnvironmentRecord', 'flagBit1'): 48,
    ('EnvironmentRecord', 'reserved'): 50,
    ('HostInfoEntry', 'text1'): 0,
    ('HostInfoEntry', 'value1'): 132,
    ('HostInfoEntry', 'text2'): 136,
    ('HostInfoEntry', 'text3'): 268,
    ('HostInfoEntry', 'address'): 400,
    ('HostInfoEntry', 'value2'): 448,
    ('HostInfoEntry', 'values'): 452,
    ('HostInfoEntry', 'state'): 492,
    ('HostInfoEntry', 'block1'): 493,
    ('HostInfoEntry', 'block2'): 509,
    ('HostInfoEntry', 'block3'): 525,
    ('HostInfoEntry', 'reserved'): 541,
    ('WebServerInfo', 'infoByte'): 0,
    ('WebServerInfo', 'infoNumber'): 1,
    ('SignOnResult', 'userName'): 0,
    ('SignOnResult', 'reserved'): 33,
    ('SignOnResult', 'extraName'): 65,
    ('SignOnResult', 'signOnAttribute'): 130,
    ('SignOnResult', 'extendedLayout'): 131,
}
