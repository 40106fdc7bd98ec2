// tvbase for .NET: P/Invoke declarations of the 21 exports of tvbase.dll
// (libtvbase.so under Mono on Linux) and a thin wrapper over them.
//
// tvbase.dll is a 32-bit DLL: a program that uses it on Windows must run as a
// 32-bit process (platform target x86). The same declarations bind to
// libtvbase.so under Mono on Linux, where StdCall is ignored on 64-bit.
//
// Types follow include/tvbase.h exactly: every number in the header is 8, 16 or
// 32 bits wide, so C# int/short/byte (never long, which is 64-bit in C#); the
// socket handle is a 32-bit unsigned number (tvbase_socket) on every platform,
// hence uint, not IntPtr. Records are packed (Pack = 1) with the header's field
// names, so Marshal.OffsetOf can be checked against the header's own checks.
// Callers see classes of the wrapper's own (Address, ConnectInfo, SignOn,
// ServerEnvironment, HostInformation, WebServer) with read-only PascalCase
// properties; the records and NativeMethods are internal.
//
// Build it as Tvbase.Interop.dll (mcs -target:library -out:Tvbase.Interop.dll):
// a file named Tvbase.dll would stand where Windows looks for the native
// tvbase.dll that the declarations load (file names do not differ by case there).
using System;
using System.Collections.Generic;
using System.Net;
using System.Net.Sockets;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

// The records and declarations are internal; the layout test reads them.
[assembly: InternalsVisibleTo("TvbaseTest")]

namespace Tvbase
{
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    internal struct AddressArray
    {
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4)] public ushort[] ipv4Octet;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 10)] public uint[] ipv6Value;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1, CharSet = CharSet.Ansi)]
    internal struct HostConnectInfo
    {
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 132)] public string hostName;
        public AddressArray address;
        public short protocolLevel;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    internal struct EnvironmentRecord
    {
        public ushort firstByte;
        public ushort number;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 10)] public uint[] values;
        public byte flagBit0;
        public byte lastByte;
        public ushort lastNumber;
        public ushort flagBit1;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 206)] public byte[] reserved;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1, CharSet = CharSet.Ansi)]
    internal struct HostDefinitionName
    {
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 128)] public string name;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1, CharSet = CharSet.Ansi)]
    internal struct HostInfoEntry
    {
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 132)] public string text1;
        public uint value1;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 132)] public string text2;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 132)] public string text3;
        public AddressArray address;
        public uint value2;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 10)] public uint[] values;
        public byte state;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 16)] public byte[] block1;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 16)] public byte[] block2;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 16)] public byte[] block3;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 3)] public byte[] reserved;
    }

    // infoNumber sits at the odd offset 1.
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    internal struct WebServerInfo
    {
        public byte infoByte;
        public uint infoNumber;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1, CharSet = CharSet.Ansi)]
    internal struct SignOnResult
    {
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 33)] public string userName;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 32)] public byte[] reserved;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 65)] public string extraName;
        public byte signOnAttribute;
        public byte extendedLayout;
    }

    /// <summary>The exports as the library declares them. Server calls return 1
    /// or 0 and write a result code through their error argument.</summary>
    internal static class NativeMethods
    {
        // "tvbase" resolves to tvbase.dll on Windows and to libtvbase.so under Mono.
        public const string Library = "tvbase";
        public const int PasswordAreaSize = 50;
        public const int AddressTextSize = 48;

        const CallingConvention Call = CallingConvention.StdCall;
        const CharSet Ansi = CharSet.Ansi;

        [DllImport(Library, EntryPoint = "tvbase_ConnectHost", CallingConvention = Call, CharSet = Ansi)]
        public static extern int ConnectHost(string hostName, string userName, ref int resultCode,
                                             ref uint socket, out HostConnectInfo info);

        [DllImport(Library, EntryPoint = "tvbase_DestroyConnect", CallingConvention = Call)]
        public static extern int DestroyConnect(uint socket, int unused, ref int resultCode);

        [DllImport(Library, EntryPoint = "tvbase_GetServerInfoWithoutAttest", CallingConvention = Call)]
        public static extern int GetServerInfoWithoutAttest(uint socket, ref short level,
                                                            ref int resultCode);

        // password: the 50-byte area (null: no password); signOnKind 0 is the
        // integrated sign-on, any other value the password sign-on.
        [DllImport(Library, EntryPoint = "tvbase_AttestCheck", CallingConvention = Call, CharSet = Ansi)]
        public static extern int AttestCheck(uint socket, string extraName, string userName,
                                             byte[] password, short signOnKind, ref short level,
                                             ref int resultCode, out SignOnResult result);

        [DllImport(Library, EntryPoint = "tvbase_AttestCheck_MltSvm", CallingConvention = Call, CharSet = Ansi)]
        public static extern int AttestCheckMltSvm(uint socket, string extraName, string userName,
                                                   byte[] password, short signOnKind,
                                                   ref short level, ref int resultCode,
                                                   out SignOnResult result);

        [DllImport(Library, EntryPoint = "tvbase_webgui_AttestCheck", CallingConvention = Call, CharSet = Ansi)]
        public static extern int WebguiAttestCheck(uint socket, string extraName, string userName,
                                                   byte[] password, short signOnKind,
                                                   ref short level, ref int resultCode,
                                                   out SignOnResult result);

        [DllImport(Library, EntryPoint = "tvbase_EnvServer", CallingConvention = Call, CharSet = Ansi)]
        public static extern int EnvServer(uint socket, string userName, short level, ref int error,
                                           out EnvironmentRecord record);

        [DllImport(Library, EntryPoint = "tvbase_GetVBHostDefCount", CallingConvention = Call, CharSet = Ansi)]
        public static extern int GetVBHostDefCount(uint socket, string userName, short level,
                                                   ref int error, ref short count);

        [DllImport(Library, EntryPoint = "tvbase_GetVBHostDefData", CallingConvention = Call)]
        public static extern int GetVBHostDefData([In, Out] HostDefinitionName[] names,
                                                  short maxCount, short index,
                                                  ref short delivered);

        [DllImport(Library, EntryPoint = "tvbase_GetVBHostInfCount", CallingConvention = Call, CharSet = Ansi)]
        public static extern int GetVBHostInfCount(uint socket, string userName, short level,
                                                   ref int error, ref short count, string name);

        [DllImport(Library, EntryPoint = "tvbase_GetVBHostInfData", CallingConvention = Call)]
        public static extern int GetVBHostInfData([In, Out] HostInfoEntry[] entries,
                                                  short maxCount, short index,
                                                  ref short delivered);

        [DllImport(Library, EntryPoint = "tvbase_LogoutServer", CallingConvention = Call, CharSet = Ansi)]
        public static extern int LogoutServer(uint socket, string userName, short level,
                                              ref int error);

        [DllImport(Library, EntryPoint = "tvbase_StartupMutiHostProcess", CallingConvention = Call, CharSet = Ansi)]
        public static extern int StartupMutiHostProcess(uint socket, string userName, short level,
                                                        ref int error, string name);

        [DllImport(Library, EntryPoint = "tvbase_GetWebServerInfo", CallingConvention = Call, CharSet = Ansi)]
        public static extern int GetWebServerInfo(uint socket, string userName, short level,
                                                  ref int error, out WebServerInfo info);

        [DllImport(Library, EntryPoint = "tvbase_isValidAddress", CallingConvention = Call, CharSet = Ansi)]
        public static extern int IsValidAddress(string text);

        [DllImport(Library, EntryPoint = "tvbase_convertStringAddressToArray", CallingConvention = Call, CharSet = Ansi)]
        public static extern int ConvertStringAddressToArray(string text, out AddressArray address);

        // text: a buffer of AddressTextSize bytes.
        [DllImport(Library, EntryPoint = "tvbase_convertToStringIPAddress", CallingConvention = Call)]
        public static extern int ConvertToStringIPAddress([In] ref AddressArray address,
                                                          [Out] byte[] text);

        [DllImport(Library, EntryPoint = "tvbase_getIPAddress", CallingConvention = Call, CharSet = Ansi)]
        public static extern int GetIPAddress(string host, int type, [Out] byte[] text);

        [DllImport(Library, EntryPoint = "tvbase_InputCharCheck", CallingConvention = Call, CharSet = Ansi)]
        public static extern int InputCharCheck(string text, int maxUtf8Bytes, short checkMode,
                                                short checkItem);

        [DllImport(Library, EntryPoint = "tvbase_InputKANACheck", CallingConvention = Call, CharSet = Ansi)]
        public static extern int InputKANACheck(string text);

        [DllImport(Library, EntryPoint = "tvbase_GetVBClientEdition", CallingConvention = Call)]
        public static extern int GetVBClientEdition(ref short edition, ref int error);
    }

    /// <summary>One row of the library's result-code table.</summary>
    public struct ResultCodeInfo
    {
        public int Code { get; private set; }
        public string Name { get; private set; }
        public string Meaning { get; private set; }
        public int? Winsock { get; private set; }
        public int? Status { get; private set; }
        /// <summary>The failed call the Winsock number maps here for, or null.</summary>
        public string Call { get; private set; }

        public ResultCodeInfo(int code, string name, string meaning, int? winsock, int? status,
                              string call) : this()
        {
            Code = code; Name = name; Meaning = meaning; Winsock = winsock; Status = status;
            Call = call;
        }
    }

    public static class ResultCodes
    {
        // BEGIN generated result codes (bindings/generate.py, from tvbase-result-codes; do not edit)
        static readonly ResultCodeInfo[] Rows = {
            new ResultCodeInfo(0, "kNone", "no failure", null, null, null),
            new ResultCodeInfo(1101, "kNotSocket", "not a socket (the connection is closed or was never open)", 10038, null, null),
            new ResultCodeInfo(1102, "kAddressNotAvailable", "address not available", 10049, null, null),
            new ResultCodeInfo(1103, "kAddressFamilyNotSupported", "address family not supported", 10047, null, null),
            new ResultCodeInfo(1104, "kAlreadyConnected", "already connected", 10056, null, null),
            new ResultCodeInfo(1105, "kTimedOut", "timed out, or no address of the host could be connected", 10060, null, null),
            new ResultCodeInfo(1106, "kConnectionRefused", "connection refused: no server listens there", 10061, null, null),
            new ResultCodeInfo(1107, "kNetworkUnreachable", "network unreachable", 10051, null, null),
            new ResultCodeInfo(1108, "kAddressInUse", "address in use", 10048, null, null),
            new ResultCodeInfo(1109, "kBlockingCallInProgress", "a blocking call is in progress", 10036, null, null),
            new ResultCodeInfo(1110, "kAlreadyInProgress", "operation already in progress", 10037, null, null),
            new ResultCodeInfo(1111, "kProtocolNotSupported", "protocol not supported", 10043, null, null),
            new ResultCodeInfo(1112, "kTooManySockets", "too many open sockets", 10024, null, null),
            new ResultCodeInfo(1113, "kNoBufferSpace", "out of buffer space or memory in the network stack", 8, null, null),
            new ResultCodeInfo(1113, "kNoBufferSpace", "out of buffer space or memory in the network stack", 10055, null, null),
            new ResultCodeInfo(1114, "kNetworkDown", "network is down", 10050, null, null),
            new ResultCodeInfo(1115, "kMessageTooLong", "message too long", 10040, null, null),
            new ResultCodeInfo(1117, "kInterrupted", "call interrupted", 10004, null, null),
            new ResultCodeInfo(1118, "kNotConnected", "not connected", 10057, null, null),
            new ResultCodeInfo(1119, "kBadProtocolOption", "bad protocol option", 10042, null, null),
            new ResultCodeInfo(1122, "kConnectionReset", "connection reset or aborted by the peer", 10053, null, null),
            new ResultCodeInfo(1122, "kConnectionReset", "connection reset or aborted by the peer", 10054, null, null),
            new ResultCodeInfo(1123, "kHostNotFound", "host not found, or the local machine's name cannot be read", 11001, null, null),
            new ResultCodeInfo(1123, "kHostNotFound", "host not found, or the local machine's name cannot be read", 11002, null, null),
            new ResultCodeInfo(1124, "kNothingSent", "the connection accepted no bytes", 1124, null, null),
            new ResultCodeInfo(1125, "kPeerClosed", "the server closed the connection", 1125, null, null),
            new ResultCodeInfo(1126, "kNotInitialised", "Windows Sockets not started", 10093, null, null),
            new ResultCodeInfo(1127, "kShutDown", "connection shut down", 10058, null, null),
            new ResultCodeInfo(1128, "kNetworkNotReady", "network subsystem not ready", 10091, null, null),
            new ResultCodeInfo(1129, "kVersionNotSupported", "Windows Sockets version not supported", 10092, null, null),
            new ResultCodeInfo(1130, "kStartupInvalid", "invalid Windows Sockets start-up request", 10022, null, "startup"),
            new ResultCodeInfo(1134, "kHostUnreachable", "host unreachable, or no address data for the name", 10065, null, null),
            new ResultCodeInfo(1134, "kHostUnreachable", "host unreachable, or no address data for the name", 11003, null, null),
            new ResultCodeInfo(1134, "kHostUnreachable", "host unreachable, or no address data for the name", 11004, null, null),
            new ResultCodeInfo(1202, "kNoMemory", "out of memory for the list", null, null, null),
            new ResultCodeInfo(3001, "kServerStatus1", "the server refused the request (status 1)", null, 1, null),
            new ResultCodeInfo(3002, "kServerStatus2", "the server refused the request (status 2)", null, 2, null),
            new ResultCodeInfo(3003, "kServerStatus3", "the server refused the request (status 3)", null, 3, null),
            new ResultCodeInfo(3004, "kServerStatus4", "the server refused the request (status 4)", null, 4, null),
            new ResultCodeInfo(3005, "kOldServer", "the server is too old to report its level", null, 5, null),
            new ResultCodeInfo(3010, "kServerStatus10", "the server refused the request (status 10)", null, 10, null),
            new ResultCodeInfo(3011, "kSignOnRefused", "sign-on refused (wrong user or password, a name or password beyond an old server's limits, or no key phrase to wrap the password with)", null, 11, null),
            new ResultCodeInfo(3012, "kServerStatus12", "the server refused the request (status 12)", null, 12, null),
            new ResultCodeInfo(3013, "kServerStatus13", "the server refused the request (status 13)", null, 13, null),
            new ResultCodeInfo(3014, "kServerStatus14", "the server refused the request (status 14)", null, 14, null),
            new ResultCodeInfo(3015, "kServerStatus15", "the server refused the request (status 15)", null, 15, null),
            new ResultCodeInfo(3016, "kServerStatus16", "the server refused the request (status 16)", null, 16, null),
            new ResultCodeInfo(3017, "kServerStatus17", "the server refused the request (status 17)", null, 17, null),
            new ResultCodeInfo(3020, "kServerStatus20", "the server refused the request (status 20)", null, 20, null),
            new ResultCodeInfo(3091, "kServerStatus91", "the server refused the request (status 91)", null, 91, null),
            new ResultCodeInfo(3092, "kServerStatus92", "the server refused the request (status 92)", null, 92, null),
            new ResultCodeInfo(3093, "kServerStatus93", "the server refused the request (status 93)", null, 93, null),
            new ResultCodeInfo(3098, "kServerStatus98", "the server refused the request (status 98)", null, 98, null),
            new ResultCodeInfo(3099, "kServerStatus99", "the server refused the request (status 99)", null, 99, null),
            new ResultCodeInfo(-1, "kEditionUnreadable", "the client edition cannot be read, or the server refused with status -1", null, null, null),
            new ResultCodeInfo(-5, "kPluginMissing", "the integrated sign-on plug-in (tvsspi) or its entry point is missing", null, null, null),
            new ResultCodeInfo(-18, "kOldServerLongUserName", "an old server (status 5 to the probe) and a user name longer than 20 characters", null, null, null),
            new ResultCodeInfo(-31, "kBadMessageLength", "the server's answer has an impossible length (a head's length below 256 or above 32767)", null, null, null),
            new ResultCodeInfo(-32, "kBodyTooLong", "the server's answer is longer than the client accepts (a body beyond the 4096-byte exchange buffer)", null, null, null),
            new ResultCodeInfo(-33, "kUserNameTooLong", "the user name is too long for the request (the head takes 23 characters legacy, 67 extended; the sign-on body 20 legacy, 64 extended)", null, null, null),
            new ResultCodeInfo(-34, "kTooManyRecords", "the server's list exceeds 32767 records", null, null, null),
            new ResultCodeInfo(-35, "kArgumentTooLong", "a text argument is too long for its field (a host name over 131, an extra name over 64, a list or start-up name over 127 characters)", null, null, null),
            new ResultCodeInfo(-36, "kMissingBody", "the server's answer has no body where one is needed", null, null, null),
            new ResultCodeInfo(-37, "kNullArgument", "a required argument is missing", null, null, null),
        };
        // END generated result codes

        /// <summary>The name and meaning of a result code, also of one outside
        /// the table: those arrive by rule (a Winsock number without a row and a
        /// server status the table does not list stand as themselves, a plug-in
        /// result r as r - 2), described as the command-line client does.</summary>
        public static ResultCodeInfo Describe(int code)
        {
            foreach (ResultCodeInfo row in Rows)
                if (row.Code == code) return row;
            if (code >= 10000 && code < 12000)
                return new ResultCodeInfo(code, "WINSOCK_ERROR", "Windows Sockets error " + code,
                                          null, null, null);
            if (code > -1000 && code < -2)
                return new ResultCodeInfo(code, "PLUGIN_RESULT",
                    "the integrated sign-on plug-in failed (result " + (code + 2) + ")",
                    null, null, null);
            return new ResultCodeInfo(code, "SERVER_STATUS",
                "the server refused the request (status " + code + ")", null, null, null);
        }
    }

    /// <summary>A failed call: its result code, the code's name and meaning in
    /// the library's table, and the export (or step) that failed. A failure is
    /// thrown as the subclass of its class of code (TvbaseException.For).</summary>
    public class TvbaseException : Exception
    {
        public int Code { get; private set; }
        public string Name { get; private set; }
        public string Meaning { get; private set; }
        public string Call { get; private set; }

        public TvbaseException(int code, string call)
            : base(call + ": result code " + code + " (" + ResultCodes.Describe(code).Name + "): " +
                   ResultCodes.Describe(code).Meaning)
        {
            ResultCodeInfo info = ResultCodes.Describe(code);
            Code = code; Name = info.Name; Meaning = info.Meaning; Call = call;
        }

        /// <summary>The exception of the code's class: a time-out (1105), a failed
        /// connection (1101-1199, 1123 as HostNotFoundException), a refused
        /// sign-on (3011), a refusal by the server's status, or this base.</summary>
        public static TvbaseException For(int code, string call)
        {
            if (code == 1105) return new TvbaseTimeoutException(call);
            if (code == 1123) return new HostNotFoundException(call);
            if (code > 1100 && code < 1200) return new TvbaseConnectionException(code, call);
            if (code == 3011) return new SignOnRefusedException(call);
            if (IsServerStatus(code)) return new ServerRefusedException(code, call);
            return new TvbaseException(code, call);
        }

        static bool IsServerStatus(int code)
        {
            ResultCodeInfo info = ResultCodes.Describe(code);
            if (info.Status.HasValue || code == -1) return true;
            return info.Name == "SERVER_STATUS";
        }
    }

    /// <summary>The server did not answer within the session's time-out (1105),
    /// also when the wrapper's own deadline for the call passed.</summary>
    public class TvbaseTimeoutException : TvbaseException
    {
        public TvbaseTimeoutException(string call) : base(1105, call) {}
    }

    /// <summary>The connection failed: not reached, reset or closed by the
    /// server, or a socket call failed (1101 to 1199 but 1105).</summary>
    public class TvbaseConnectionException : TvbaseException
    {
        public TvbaseConnectionException(int code, string call) : base(code, call) {}
    }

    /// <summary>The host name cannot be resolved (1123).</summary>
    public class HostNotFoundException : TvbaseConnectionException
    {
        public HostNotFoundException(string call) : base(1123, call) {}
    }

    /// <summary>The sign-on was refused (3011): wrong user or password, or no
    /// key phrase to wrap the password with.</summary>
    public class SignOnRefusedException : TvbaseException
    {
        public SignOnRefusedException(string call) : base(3011, call) {}
    }

    /// <summary>The server refused the request with a status.</summary>
    public class ServerRefusedException : TvbaseException
    {
        public ServerRefusedException(int code, string call) : base(code, call) {}
    }

    public enum SignOnVariant { Standard, MultiServer, Web }

    /// <summary>An address as the library's records hold it: four IPv4 octets
    /// and ten IPv6 values, either part or both filled.</summary>
    public sealed class Address
    {
        readonly ushort[] ipv4;
        readonly uint[] ipv6;

        public Address(IList<ushort> ipv4Octets, IList<uint> ipv6Values)
        {
            if (ipv4Octets == null || ipv4Octets.Count != 4 || ipv6Values == null ||
                ipv6Values.Count != 10)
                throw new ArgumentException("an Address has 4 octets and 10 IPv6 values");
            ipv4 = new ushort[4];
            ipv6 = new uint[10];
            ipv4Octets.CopyTo(ipv4, 0);
            ipv6Values.CopyTo(ipv6, 0);
        }

        public IReadOnlyList<ushort> Ipv4Octets { get { return Array.AsReadOnly(ipv4); } }
        public IReadOnlyList<uint> Ipv6Values { get { return Array.AsReadOnly(ipv6); } }

        internal static Address FromRecord(AddressArray record)
        {
            return new Address(record.ipv4Octet ?? new ushort[4], record.ipv6Value ?? new uint[10]);
        }

        internal AddressArray ToRecord()
        {
            return new AddressArray { ipv4Octet = (ushort[])ipv4.Clone(),
                                      ipv6Value = (uint[])ipv6.Clone() };
        }

        /// <summary>The address as text, as the library writes it.</summary>
        public override string ToString() { return Helpers.FormatAddress(this); }
    }

    /// <summary>What the connect found: the host as named, its address, and the
    /// level the session starts with.</summary>
    public sealed class ConnectInfo
    {
        public string HostName { get; private set; }
        public Address Address { get; private set; }
        public int ProtocolLevel { get; private set; }

        internal ConnectInfo(string hostName, Address address, int level)
        {
            HostName = hostName; Address = address; ProtocolLevel = level;
        }
    }

    /// <summary>The sign-on's answer.</summary>
    public sealed class SignOn
    {
        public string UserName { get; private set; }
        public string ExtraName { get; private set; }
        public int Attribute { get; private set; }
        public bool ExtendedLayout { get; private set; }
        public int ProtocolLevel { get; private set; }

        internal SignOn(SignOnResult r, int level)
        {
            UserName = r.userName; ExtraName = r.extraName; Attribute = r.signOnAttribute;
            ExtendedLayout = r.extendedLayout != 0; ProtocolLevel = level;
        }
    }

    /// <summary>The server's environment record.</summary>
    public sealed class ServerEnvironment
    {
        public int FirstByte { get; private set; }
        public int Number { get; private set; }
        public IReadOnlyList<uint> Values { get; private set; }
        public int FlagBit0 { get; private set; }
        public int LastByte { get; private set; }
        public int LastNumber { get; private set; }
        public int FlagBit1 { get; private set; }

        internal ServerEnvironment(EnvironmentRecord r)
        {
            FirstByte = r.firstByte; Number = r.number;
            Values = Array.AsReadOnly((uint[])(r.values ?? new uint[10]).Clone());
            FlagBit0 = r.flagBit0; LastByte = r.lastByte; LastNumber = r.lastNumber;
            FlagBit1 = r.flagBit1;
        }
    }

    /// <summary>One host information record.</summary>
    public sealed class HostInformation
    {
        public string Text1 { get; private set; }
        public uint Value1 { get; private set; }
        public string Text2 { get; private set; }
        public string Text3 { get; private set; }
        public Address Address { get; private set; }
        public uint Value2 { get; private set; }
        public IReadOnlyList<uint> Values { get; private set; }
        public int State { get; private set; }
        public IReadOnlyList<byte> Block1 { get; private set; }
        public IReadOnlyList<byte> Block2 { get; private set; }
        public IReadOnlyList<byte> Block3 { get; private set; }

        internal HostInformation(HostInfoEntry e)
        {
            Text1 = e.text1; Value1 = e.value1; Text2 = e.text2; Text3 = e.text3;
            Address = Address.FromRecord(e.address); Value2 = e.value2;
            Values = Array.AsReadOnly((uint[])(e.values ?? new uint[10]).Clone());
            State = e.state;
            Block1 = Array.AsReadOnly((byte[])(e.block1 ?? new byte[16]).Clone());
            Block2 = Array.AsReadOnly((byte[])(e.block2 ?? new byte[16]).Clone());
            Block3 = Array.AsReadOnly((byte[])(e.block3 ?? new byte[16]).Clone());
        }
    }

    /// <summary>The web server information.</summary>
    public sealed class WebServer
    {
        public int InfoByte { get; private set; }
        public uint InfoNumber { get; private set; }

        internal WebServer(WebServerInfo w) { InfoByte = w.infoByte; InfoNumber = w.infoNumber; }
    }

    /// <summary>Shuts a socket down by its number, so that a call blocked on it
    /// returns: the deadline and the caller's own Close use it.</summary>
    static class SocketShutdown
    {
        [DllImport("libc", EntryPoint = "shutdown")]
        static extern int PosixShutdown(int socket, int how);

        [DllImport("ws2_32.dll", EntryPoint = "shutdown")]
        static extern int WinsockShutdown(IntPtr socket, int how);

        const int Both = 2;  // SHUT_RDWR, SD_BOTH

        public static void Both_(uint socket)
        {
            try
            {
                if (System.Environment.OSVersion.Platform == PlatformID.Unix ||
                    System.Environment.OSVersion.Platform == PlatformID.MacOSX)
                    PosixShutdown((int)socket, Both);
                else
                    WinsockShutdown(new IntPtr(socket), Both);
            }
            catch (Exception)
            {
                // Nothing to shut down with: the socket's own time-outs still end the call.
            }
        }
    }

    // BEGIN generated connection facts (bindings/generate.py, from tvbase-result-codes --connection; do not edit)
    /// <summary>What the library's connect knows of servers.</summary>
    static class ConnectionFacts
    {
        /// <summary>The port connected to when the service is not registered.</summary>
        internal const int DefaultPort = 9367;
        internal const string ServiceName = "ZOVIV";
        /// <summary>The level the probe asks at; an answer above it reads as it.</summary>
        internal const short ClientLevel = 206;
        /// <summary>The probe's failure that means a server too old for it: taken to
        /// speak OldServerLevel and to take user names of at most
        /// OldServerUserNameLimit bytes (a longer one fails the connect with
        /// OldServerLongUserNameCode).</summary>
        internal const int OldServerCode = 3005;
        internal const short OldServerLevel = 126;
        internal const int OldServerUserNameLimit = 20;
        internal const int OldServerLongUserNameCode = -18;

        /// <summary>The level a probe answer reads as, before the cap at
        /// ClientLevel: the levels old servers answer under a newer number,
        /// renamed.</summary>
        internal static short Renamed(short answered)
        {
            switch (answered)
            {
                case 140: return 130;
                case 143: return 133;
                case 146: return 136;
                default: return answered;
            }
        }
    }
    // END generated connection facts

    /// <summary>One connection to a server. Dispose logs out (when signed on)
    /// and closes.
    ///
    /// Without a port the library's own connect runs (the "ZOVIV" service's
    /// port, else 9367, and the library's rules for choosing an address); with a
    /// port the wrapper connects the socket itself and asks the server for its
    /// level as the library's connect does, changing nothing process-wide.
    /// The time-out bounds the connect and each later call that waits for the
    /// server, each as a whole; a call that outlives it throws
    /// TvbaseTimeoutException and closes the session.
    ///
    /// A session is safe to share between threads: its calls take turns. The
    /// library's list caches, remembered name and sign-on flags are
    /// process-wide, so every session also takes one process-wide lock around a
    /// list's Count and all its Data pages, a sign-on and a multi-host start:
    /// threads get their lists whole.</summary>
    public sealed class Session : IDisposable
    {
        /// <summary>The host a session reaches when none is given: the loopback,
        /// where the reference server listens by default. An empty host is the
        /// library's "local machine", whose connect rules skip the loopback.</summary>
        public const string DefaultHost = "localhost";
        /// <summary>Seconds each step may take unless told otherwise.</summary>
        public const double DefaultTimeoutSeconds = 30;

        static readonly object ProcessState = new object();
        const int NamesPage = 32;
        const int HostInfoPage = 64;

        readonly object turn = new object();
        readonly string user;
        readonly double timeoutSeconds;
        System.Net.Sockets.Socket own;  // the socket the wrapper connected, when a port was given
        uint socket;
        volatile bool open;
        bool signedOn;

        /// <summary>The level the next call is made with; a sign-on updates it.</summary>
        public short Level { get; private set; }
        public ConnectInfo Info { get; private set; }
        /// <summary>The library's socket handle, for calling the exports directly.</summary>
        public uint Socket { get { return socket; } }
        public bool Closed { get { return !open; } }
        public double TimeoutSeconds { get { return timeoutSeconds; } }

        /// <summary>Connects to host as user; port 0 takes the library's connect,
        /// timeoutSeconds bounds each step (double.PositiveInfinity: no limit).</summary>
        public Session(string host = DefaultHost, string user = "", int port = 0,
                       double timeoutSeconds = DefaultTimeoutSeconds)
        {
            if (host == null) throw new ArgumentNullException("host");
            if (user == null) throw new ArgumentNullException("user");
            if (port < 0 || port > 65535) throw new ArgumentOutOfRangeException("port");
            if (!(timeoutSeconds > 0)) throw new ArgumentOutOfRangeException("timeoutSeconds");
            this.user = user;
            this.timeoutSeconds = timeoutSeconds;
            if (port == 0) ConnectThroughLibrary(host); else ConnectDirectly(host, port);
        }

        int TimeoutMilliseconds
        {
            get
            {
                return double.IsPositiveInfinity(timeoutSeconds)
                           ? System.Threading.Timeout.Infinite
                           : (int)Math.Min(int.MaxValue, Math.Ceiling(timeoutSeconds * 1000));
            }
        }

        void ConnectThroughLibrary(string host)
        {
            // The library's connect holds no socket of ours until it returns: past
            // the deadline it is left to finish on its own thread, which closes
            // what it opened.
            int code = 0;
            uint handle = 0;
            HostConnectInfo info = default(HostConnectInfo);
            int ok = 0;
            bool abandoned = false, done = false;
            object guard = new object();
            var worker = new Thread(() => {
                int c = 0;
                uint h = 0;
                HostConnectInfo i;
                int r = NativeMethods.ConnectHost(host, user, ref c, ref h, out i);
                lock (guard)
                {
                    code = c; handle = h; info = i; ok = r; done = true;
                    if (abandoned && r != 0)
                    {
                        int ignored = 0;
                        NativeMethods.DestroyConnect(h, 0, ref ignored);
                    }
                }
            });
            worker.IsBackground = true;
            worker.Start();
            worker.Join(TimeoutMilliseconds);
            lock (guard)
            {
                // Decided under the lock: a call that finished just now stands.
                if (!done)
                {
                    abandoned = true;
                    throw new TvbaseTimeoutException("tvbase_ConnectHost");
                }
            }
            if (ok == 0)
            {
                // The library's own 1105 here is a connect that no address took.
                if (code == 1105) throw new TvbaseConnectionException(code, "tvbase_ConnectHost");
                throw TvbaseException.For(code, "tvbase_ConnectHost");
            }
            socket = handle;
            open = true;
            Info = new ConnectInfo(info.hostName, Address.FromRecord(info.address),
                                   info.protocolLevel);
            Level = info.protocolLevel;
        }

        void ConnectDirectly(string host, int port)
        {
            string name = host.StartsWith("[") && host.EndsWith("]")
                              ? host.Substring(1, host.Length - 2) : host;
            IPAddress[] addresses;
            try
            {
                addresses = Dns.GetHostAddresses(name);
            }
            catch (SocketException)
            {
                throw new HostNotFoundException("connect");
            }
            if (addresses.Length == 0) throw new HostNotFoundException("connect");
            // IPv4 first, as the library's connect prefers it.
            Array.Sort(addresses, (a, b) => (a.AddressFamily == AddressFamily.InterNetwork ? 0 : 1) -
                                            (b.AddressFamily == AddressFamily.InterNetwork ? 0 : 1));
            var deadline = DateTime.UtcNow.AddMilliseconds(
                double.IsPositiveInfinity(timeoutSeconds) ? 1e12 : timeoutSeconds * 1000);
            int lastCode = 1105;
            foreach (IPAddress address in addresses)
            {
                var s = new System.Net.Sockets.Socket(address.AddressFamily, SocketType.Stream,
                                                      ProtocolType.Tcp);
                try
                {
                    IAsyncResult pending = s.BeginConnect(address, port, null, null);
                    double left = (deadline - DateTime.UtcNow).TotalMilliseconds;
                    if (!pending.AsyncWaitHandle.WaitOne((int)Math.Max(0, Math.Min(int.MaxValue, left))))
                    {
                        s.Close();
                        throw new TvbaseTimeoutException("connect");
                    }
                    s.EndConnect(pending);
                    own = s;
                    break;
                }
                catch (SocketException e)
                {
                    s.Close();
                    lastCode = e.SocketErrorCode == SocketError.ConnectionRefused ? 1106
                             : e.SocketErrorCode == SocketError.NetworkUnreachable ? 1107
                             : e.SocketErrorCode == SocketError.HostUnreachable ? 1134 : 1105;
                }
            }
            if (own == null) throw new TvbaseConnectionException(lastCode, "connect");
            if (!double.IsPositiveInfinity(timeoutSeconds))
            {
                own.ReceiveTimeout = TimeoutMilliseconds;
                own.SendTimeout = TimeoutMilliseconds;
            }
            socket = (uint)own.Handle.ToInt64();
            open = true;
            var peer = (IPEndPoint)own.RemoteEndPoint;
            try
            {
                Level = ProbeLevel();
            }
            catch
            {
                Abandon();
                throw;
            }
            Info = new ConnectInfo(name, AddressOf(peer.Address), Level);
        }

        static Address AddressOf(IPAddress address)
        {
            if (address.IsIPv4MappedToIPv6) address = address.MapToIPv4();
            byte[] bytes = address.GetAddressBytes();
            var v4 = new ushort[4];
            var v6 = new uint[10];
            if (bytes.Length == 4)
                for (int i = 0; i < 4; i++) v4[i] = bytes[i];
            else
                for (int i = 0; i < 8; i++) v6[i] = (uint)(bytes[2 * i] << 8 | bytes[2 * i + 1]);
            return new Address(v4, v6);
        }

        // The level as the library's connect reads it: an old server's refusal
        // taken as its old level, the levels old servers rename, renamed.
        short ProbeLevel()
        {
            short level = ConnectionFacts.ClientLevel;
            int code = 0;
            if (Bounded("tvbase_GetServerInfoWithoutAttest",
                        () => NativeMethods.GetServerInfoWithoutAttest(socket, ref level,
                                                                       ref code)) == 0)
            {
                if (code == ConnectionFacts.OldServerCode)
                {
                    // The limit is in bytes as the name goes out, not in characters.
                    if (Encoding.Default.GetByteCount(user) > ConnectionFacts.OldServerUserNameLimit)
                        throw TvbaseException.For(ConnectionFacts.OldServerLongUserNameCode,
                                                  "tvbase_GetServerInfoWithoutAttest");
                    return ConnectionFacts.OldServerLevel;
                }
                throw TvbaseException.For(code, "tvbase_GetServerInfoWithoutAttest");
            }
            level = ConnectionFacts.Renamed(level);
            return level > ConnectionFacts.ClientLevel ? ConnectionFacts.ClientLevel : level;
        }

        // Runs one call that waits for the server under the session's deadline:
        // when it passes, the socket is shut down (the library's send or receive
        // returns at once) and the session is closed. Called with the turn held.
        int Bounded(string call, Func<int> function)
        {
            int expired = 0;
            Timer timer = null;
            if (!double.IsPositiveInfinity(timeoutSeconds))
            {
                uint target = socket;
                timer = new Timer(_ => {
                    Interlocked.Exchange(ref expired, 1);
                    SocketShutdown.Both_(target);
                }, null, TimeoutMilliseconds, System.Threading.Timeout.Infinite);
            }
            int result;
            try
            {
                result = function();
            }
            finally
            {
                if (timer != null)
                {
                    // Wait for a callback already running, so none lands later.
                    using (var gone = new ManualResetEvent(false))
                    {
                        timer.Dispose(gone);
                        gone.WaitOne();
                    }
                }
            }
            if (Interlocked.CompareExchange(ref expired, 0, 0) == 1)
            {
                Abandon();
                throw new TvbaseTimeoutException(call);
            }
            return result;
        }

        void Abandon()
        {
            if (!open) return;
            open = false;
            signedOn = false;
            if (own != null)
            {
                own.Close();
                own = null;
                return;
            }
            int ignored = 0;
            NativeMethods.DestroyConnect(socket, 0, ref ignored);
        }

        void CheckOpen()
        {
            if (!open) throw new ObjectDisposedException("Tvbase.Session");
        }

        /// <summary>Asks the server for its level without signing on (the level
        /// is updated).</summary>
        public short Probe()
        {
            lock (turn)
            {
                CheckOpen();
                short level = Level;
                int code = 0;
                if (Bounded("tvbase_GetServerInfoWithoutAttest",
                            () => NativeMethods.GetServerInfoWithoutAttest(socket, ref level,
                                                                           ref code)) == 0)
                    throw TvbaseException.For(code, "tvbase_GetServerInfoWithoutAttest");
                Level = level;
                return level;
            }
        }

        /// <summary>Password sign-on; the password fills the 50-byte area
        /// (encoded in the system's ANSI code page).</summary>
        public SignOn SignOn(string password, string extraName = "", bool option = false,
                             SignOnVariant variant = SignOnVariant.Standard, int webMode = 0)
        {
            if (password == null) throw new ArgumentNullException("password");
            if (extraName == null) throw new ArgumentNullException("extraName");
            byte[] area = new byte[NativeMethods.PasswordAreaSize];
            try
            {
                byte[] bytes = Encoding.Default.GetBytes(password);
                try
                {
                    if (bytes.Length > area.Length)
                        throw new ArgumentException("the password is longer than 50 bytes");
                    Array.Copy(bytes, area, bytes.Length);
                }
                finally
                {
                    Array.Clear(bytes, 0, bytes.Length);
                }
                short kind = (short)(1 | (option ? 2 : 0) | WebBits(variant, webMode));
                return Run(variant, extraName, area, kind);
            }
            finally
            {
                Array.Clear(area, 0, area.Length);
            }
        }

        /// <summary>Integrated sign-on through the plug-in; an empty user name
        /// stands for the user running the process.</summary>
        public SignOn SignOnIntegrated(string extraName = "",
                                       SignOnVariant variant = SignOnVariant.Standard,
                                       int webMode = 0)
        {
            if (extraName == null) throw new ArgumentNullException("extraName");
            return Run(variant, extraName, null, (short)WebBits(variant, webMode));
        }

        static int WebBits(SignOnVariant variant, int webMode)
        {
            if (webMode < 0 || webMode > 2) throw new ArgumentOutOfRangeException("webMode");
            if (webMode != 0 && variant != SignOnVariant.Web)
                throw new ArgumentException("webMode applies to the web variant only");
            return webMode == 1 ? 0x80 : webMode == 2 ? 0x100 : 0;
        }

        SignOn Run(SignOnVariant variant, string extraName, byte[] password, short kind)
        {
            lock (turn)
            {
                CheckOpen();
                short level = Level;
                int code = 0;
                SignOnResult result = default(SignOnResult);
                int ok;
                string call = variant == SignOnVariant.MultiServer ? "tvbase_AttestCheck_MltSvm"
                            : variant == SignOnVariant.Web ? "tvbase_webgui_AttestCheck"
                                                           : "tvbase_AttestCheck";
                lock (ProcessState)
                {
                    ok = Bounded(call, () => {
                        switch (variant)
                        {
                            case SignOnVariant.MultiServer:
                                return NativeMethods.AttestCheckMltSvm(socket, extraName, user,
                                                                       password, kind, ref level,
                                                                       ref code, out result);
                            case SignOnVariant.Web:
                                return NativeMethods.WebguiAttestCheck(socket, extraName, user,
                                                                       password, kind, ref level,
                                                                       ref code, out result);
                            default:
                                return NativeMethods.AttestCheck(socket, extraName, user, password,
                                                                 kind, ref level, ref code,
                                                                 out result);
                        }
                    });
                }
                if (ok == 0) throw TvbaseException.For(code, call);
                Level = level;
                signedOn = true;
                return new SignOn(result, level);
            }
        }

        /// <summary>The server's environment record.</summary>
        public ServerEnvironment Environment()
        {
            lock (turn)
            {
                CheckOpen();
                int code = 0;
                EnvironmentRecord record = default(EnvironmentRecord);
                if (Bounded("tvbase_EnvServer",
                            () => NativeMethods.EnvServer(socket, user, Level, ref code,
                                                          out record)) == 0)
                    throw TvbaseException.For(code, "tvbase_EnvServer");
                return new ServerEnvironment(record);
            }
        }

        /// <summary>The host definition names, "DEFAULT" first.</summary>
        public List<string> HostDefinitions()
        {
            lock (turn)
            {
                CheckOpen();
                List<HostDefinitionName> entries;
                lock (ProcessState)
                {
                    int code = 0;
                    short count = 0;
                    if (Bounded("tvbase_GetVBHostDefCount",
                                () => NativeMethods.GetVBHostDefCount(socket, user, Level,
                                                                      ref code, ref count)) == 0)
                        throw TvbaseException.For(code, "tvbase_GetVBHostDefCount");
                    entries = ReadPages<HostDefinitionName>(NativeMethods.GetVBHostDefData,
                                                            NamesPage, count);
                }
                return entries.ConvertAll(entry => entry.name);
            }
        }

        /// <summary>The host information records; with a name, those of that
        /// group. The library remembers the name for the process; "" clears it,
        /// null keeps the name remembered last.</summary>
        public List<HostInformation> HostInfo(string name = "")
        {
            lock (turn)
            {
                CheckOpen();
                lock (ProcessState)
                {
                    int code = 0;
                    short count = 0;
                    if (Bounded("tvbase_GetVBHostInfCount",
                                () => NativeMethods.GetVBHostInfCount(socket, user, Level,
                                                                      ref code, ref count,
                                                                      name)) == 0)
                        throw TvbaseException.For(code, "tvbase_GetVBHostInfCount");
                    return ReadPages<HostInfoEntry>(NativeMethods.GetVBHostInfData, HostInfoPage,
                                                    count)
                        .ConvertAll(entry => new HostInformation(entry));
                }
            }
        }

        delegate int DataCall<T>(T[] page, short maxCount, short index, ref short delivered);

        /// <summary>Data pages from index 0 until the page that reaches the count,
        /// which releases the library's cache (also for an empty list).</summary>
        static List<T> ReadPages<T>(DataCall<T> data, int pageSize, int count)
        {
            var entries = new List<T>();
            var page = new T[pageSize];
            for (int index = 0; ; index += pageSize)
            {
                short delivered = 0;
                data(page, (short)pageSize, (short)index, ref delivered);
                for (int i = 0; i < delivered; i++) entries.Add(page[i]);
                if (index + pageSize >= count) break;
            }
            CheckWhole(entries.Count, count);
            return entries;
        }

        static void CheckWhole(int delivered, int count)
        {
            if (delivered != count)
                throw new InvalidOperationException(
                    "the library delivered " + delivered + " of " + count + " list entries: " +
                    "another list conversation in this process interleaved with this one");
        }

        /// <summary>The server's web server information.</summary>
        public WebServer WebServerInfo()
        {
            lock (turn)
            {
                CheckOpen();
                int code = 0;
                WebServerInfo info = default(WebServerInfo);
                if (Bounded("tvbase_GetWebServerInfo",
                            () => NativeMethods.GetWebServerInfo(socket, user, Level, ref code,
                                                                 out info)) == 0)
                    throw TvbaseException.For(code, "tvbase_GetWebServerInfo");
                return new WebServer(info);
            }
        }

        /// <summary>Starts multi-host processing, for the named group when a
        /// name is given (remembered as HostInfo's is; null keeps it).</summary>
        public void StartMultiHost(string name = "")
        {
            lock (turn)
            {
                CheckOpen();
                int code = 0;
                int ok;
                lock (ProcessState)
                    ok = Bounded("tvbase_StartupMutiHostProcess",
                                 () => NativeMethods.StartupMutiHostProcess(socket, user, Level,
                                                                            ref code, name));
                if (ok == 0) throw TvbaseException.For(code, "tvbase_StartupMutiHostProcess");
            }
        }

        /// <summary>Logs out; the connection stays open until Close.</summary>
        public void Logout()
        {
            lock (turn)
            {
                CheckOpen();
                int code = 0;
                if (Bounded("tvbase_LogoutServer",
                            () => NativeMethods.LogoutServer(socket, user, Level, ref code)) == 0)
                    throw TvbaseException.For(code, "tvbase_LogoutServer");
                signedOn = false;
            }
        }

        /// <summary>Closes the connection; closing twice does nothing.</summary>
        public void Close()
        {
            lock (turn)
            {
                if (!open) return;
                open = false;
                signedOn = false;
                if (own != null)
                {
                    own.Close();
                    own = null;
                    return;
                }
                int code = 0;
                if (NativeMethods.DestroyConnect(socket, 0, ref code) == 0)
                    throw TvbaseException.For(code, "tvbase_DestroyConnect");
            }
        }

        public void Dispose()
        {
            try
            {
                bool logOut;
                lock (turn) logOut = open && signedOn;
                if (logOut) Logout();
            }
            finally
            {
                Close();
            }
        }
    }

    /// <summary>The local helpers: no server involved.</summary>
    public static class Helpers
    {
        /// <summary>1: IPv6 text, 2: IPv4 text, 0: neither.</summary>
        public static int IsValidAddress(string text)
        {
            return NativeMethods.IsValidAddress(text);
        }

        public static Address ParseAddress(string text)
        {
            AddressArray address;
            if (NativeMethods.ConvertStringAddressToArray(text, out address) == 0)
                throw new FormatException("not an IP address: " + text);
            return Address.FromRecord(address);
        }

        public static string FormatAddress(Address address)
        {
            if (address == null) throw new ArgumentNullException("address");
            AddressArray record = address.ToRecord();
            byte[] text = new byte[NativeMethods.AddressTextSize];
            if (NativeMethods.ConvertToStringIPAddress(ref record, text) == 0)
                throw new FormatException("the address cannot be written as text");
            return Text(text);
        }

        /// <summary>type 0, 1, 4 or 6; a failed lookup throws with its Windows
        /// Sockets number.</summary>
        public static string HostAddress(string host, int type)
        {
            byte[] text = new byte[NativeMethods.AddressTextSize];
            int result = NativeMethods.GetIPAddress(host, type, text);
            if (result != 0) throw TvbaseException.For(result, "tvbase_getIPAddress");
            return Text(text);
        }

        public static int InputCharCheck(string text, int maxUtf8Bytes, short checkMode,
                                         short checkItem)
        {
            return NativeMethods.InputCharCheck(text, maxUtf8Bytes, checkMode, checkItem);
        }

        public static int InputKanaCheck(string text)
        {
            return NativeMethods.InputKANACheck(text);
        }

        public static int ClientEdition()
        {
            short edition = 0;
            int error = 0;
            if (NativeMethods.GetVBClientEdition(ref edition, ref error) == 0)
                throw TvbaseException.For(error, "tvbase_GetVBClientEdition");
            return edition;
        }

        static string Text(byte[] buffer)
        {
            int end = Array.IndexOf(buffer, (byte)0);
            return Encoding.Default.GetString(buffer, 0, end < 0 ? buffer.Length : end);
        }
    }
}
