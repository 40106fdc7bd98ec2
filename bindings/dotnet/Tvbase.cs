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
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

namespace Tvbase
{
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct AddressArray
    {
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4)] public ushort[] ipv4Octet;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 10)] public uint[] ipv6Value;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1, CharSet = CharSet.Ansi)]
    public struct HostConnectInfo
    {
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 132)] public string hostName;
        public AddressArray address;
        public short protocolLevel;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct EnvironmentRecord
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
    public struct HostDefinitionName
    {
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 128)] public string name;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1, CharSet = CharSet.Ansi)]
    public struct HostInfoEntry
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
    public struct WebServerInfo
    {
        public byte infoByte;
        public uint infoNumber;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1, CharSet = CharSet.Ansi)]
    public struct SignOnResult
    {
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 33)] public string userName;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 32)] public byte[] reserved;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 65)] public string extraName;
        public byte signOnAttribute;
        public byte extendedLayout;
    }

    /// <summary>The exports as the library declares them. Server calls return 1
    /// or 0 and write a result code through their error argument.</summary>
    public static class NativeMethods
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

    public struct ResultCodeInfo
    {
        public readonly int Code;
        public readonly string Name;
        public readonly string Meaning;
        public readonly int? Winsock;
        public readonly int? Status;
        public readonly string Call;  // the failed call the Winsock number maps here for, or null

        public ResultCodeInfo(int code, string name, string meaning, int? winsock, int? status,
                              string call)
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
    }

    public enum SignOnVariant { Standard, MultiServer, Web }

    public sealed class SignOn
    {
        public string UserName;
        public string ExtraName;
        public int Attribute;
        public bool ExtendedLayout;
        public int ProtocolLevel;
    }

    /// <summary>One connection to a server. Dispose logs out (when signed on)
    /// and closes. The library's list caches, remembered name and sign-on
    /// flags are process-wide, so every session takes one process-wide lock
    /// around a list's Count and all its Data pages, a sign-on and a
    /// multi-host start: threads with sessions of their own get their lists
    /// whole. One session is not for two threads at once.</summary>
    public sealed class Session : IDisposable
    {
        static readonly object ProcessState = new object();
        const int NamesPage = 32;
        const int HostInfoPage = 64;

        readonly string user;
        uint socket;
        bool open;
        bool signedOn;

        public short Level { get; private set; }
        public HostConnectInfo Info { get; private set; }
        public uint Socket { get { return socket; } }
        public bool Closed { get { return !open; } }

        public Session(string host, string user)
        {
            this.user = user;
            int code = 0;
            HostConnectInfo info;
            if (NativeMethods.ConnectHost(host, user, ref code, ref socket, out info) == 0)
                throw new TvbaseException(code, "tvbase_ConnectHost");
            open = true;
            Info = info;
            Level = info.protocolLevel;
        }

        void CheckOpen()
        {
            if (!open) throw new ObjectDisposedException("Tvbase.Session");
        }

        public short Probe()
        {
            CheckOpen();
            short level = Level;
            int code = 0;
            if (NativeMethods.GetServerInfoWithoutAttest(socket, ref level, ref code) == 0)
                throw new TvbaseException(code, "tvbase_GetServerInfoWithoutAttest");
            Level = level;
            return level;
        }

        /// <summary>Password sign-on; the password fills the 50-byte area
        /// (encoded in the system's ANSI code page).</summary>
        public SignOn SignOn(string password, string extraName = "", bool option = false,
                             SignOnVariant variant = SignOnVariant.Standard, int webMode = 0)
        {
            byte[] area = new byte[NativeMethods.PasswordAreaSize];
            try
            {
                byte[] bytes = Encoding.Default.GetBytes(password ?? "");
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

        public SignOn SignOnIntegrated(string extraName = "",
                                       SignOnVariant variant = SignOnVariant.Standard,
                                       int webMode = 0)
        {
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
            CheckOpen();
            short level = Level;
            int code = 0;
            SignOnResult result;
            int ok;
            string call;
            lock (ProcessState)
            {
                switch (variant)
                {
                    case SignOnVariant.MultiServer:
                        call = "tvbase_AttestCheck_MltSvm";
                        ok = NativeMethods.AttestCheckMltSvm(socket, extraName, user, password,
                                                             kind, ref level, ref code, out result);
                        break;
                    case SignOnVariant.Web:
                        call = "tvbase_webgui_AttestCheck";
                        ok = NativeMethods.WebguiAttestCheck(socket, extraName, user, password,
                                                             kind, ref level, ref code, out result);
                        break;
                    default:
                        call = "tvbase_AttestCheck";
                        ok = NativeMethods.AttestCheck(socket, extraName, user, password, kind,
                                                       ref level, ref code, out result);
                        break;
                }
            }
            if (ok == 0) throw new TvbaseException(code, call);
            Level = level;
            signedOn = true;
            return new SignOn {
                UserName = result.userName, ExtraName = result.extraName,
                Attribute = result.signOnAttribute, ExtendedLayout = result.extendedLayout != 0,
                ProtocolLevel = level
            };
        }

        public EnvironmentRecord Environment()
        {
            CheckOpen();
            int code = 0;
            EnvironmentRecord record;
            if (NativeMethods.EnvServer(socket, user, Level, ref code, out record) == 0)
                throw new TvbaseException(code, "tvbase_EnvServer");
            return record;
        }

        /// <summary>The host definition names, "DEFAULT" first.</summary>
        public List<string> HostDefinitions()
        {
            CheckOpen();
            List<HostDefinitionName> entries;
            lock (ProcessState)
            {
                int code = 0;
                short count = 0;
                if (NativeMethods.GetVBHostDefCount(socket, user, Level, ref code, ref count) == 0)
                    throw new TvbaseException(code, "tvbase_GetVBHostDefCount");
                entries = ReadPages<HostDefinitionName>(NativeMethods.GetVBHostDefData,
                                                        NamesPage, count);
            }
            return entries.ConvertAll(entry => entry.name);
        }

        /// <summary>The host information records; with a name, those of that
        /// group. The library remembers the name for the process; "" clears it,
        /// null keeps the name remembered last.</summary>
        public List<HostInfoEntry> HostInfo(string name = "")
        {
            CheckOpen();
            lock (ProcessState)
            {
                int code = 0;
                short count = 0;
                if (NativeMethods.GetVBHostInfCount(socket, user, Level, ref code, ref count,
                                                    name) == 0)
                    throw new TvbaseException(code, "tvbase_GetVBHostInfCount");
                return ReadPages<HostInfoEntry>(NativeMethods.GetVBHostInfData, HostInfoPage,
                                                count);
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

        public WebServerInfo WebServerInfo()
        {
            CheckOpen();
            int code = 0;
            WebServerInfo info;
            if (NativeMethods.GetWebServerInfo(socket, user, Level, ref code, out info) == 0)
                throw new TvbaseException(code, "tvbase_GetWebServerInfo");
            return info;
        }

        public void StartMultiHost(string name = "")
        {
            CheckOpen();
            int code = 0;
            int ok;
            lock (ProcessState)
                ok = NativeMethods.StartupMutiHostProcess(socket, user, Level, ref code, name);
            if (ok == 0) throw new TvbaseException(code, "tvbase_StartupMutiHostProcess");
        }

        public void Logout()
        {
            CheckOpen();
            int code = 0;
            if (NativeMethods.LogoutServer(socket, user, Level, ref code) == 0)
                throw new TvbaseException(code, "tvbase_LogoutServer");
            signedOn = false;
        }

        /// <summary>Closes the connection; closing twice does nothing.</summary>
        public void Close()
        {
            if (!open) return;
            open = false;
            signedOn = false;
            int code = 0;
            if (NativeMethods.DestroyConnect(socket, 0, ref code) == 0)
                throw new TvbaseException(code, "tvbase_DestroyConnect");
        }

        public void Dispose()
        {
            try
            {
                if (open && signedOn) Logout();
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

        public static AddressArray ParseAddress(string text)
        {
            AddressArray address;
            if (NativeMethods.ConvertStringAddressToArray(text, out address) == 0)
                throw new FormatException("not an IP address: " + text);
            return address;
        }

        public static string FormatAddress(AddressArray address)
        {
            byte[] text = new byte[NativeMethods.AddressTextSize];
            if (NativeMethods.ConvertToStringIPAddress(ref address, text) == 0)
                throw new FormatException("the address cannot be written as text");
            return Text(text);
        }

        /// <summary>type 0, 1, 4 or 6; a failed lookup throws with its Windows
        /// Sockets number.</summary>
        public static string HostAddress(string host, int type)
        {
            byte[] text = new byte[NativeMethods.AddressTextSize];
            int result = NativeMethods.GetIPAddress(host, type, text);
            if (result != 0) throw new TvbaseException(result, "tvbase_getIPAddress");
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
                throw new TvbaseException(error, "tvbase_GetVBClientEdition");
            return edition;
        }

        static string Text(byte[] buffer)
        {
            int end = Array.IndexOf(buffer, (byte)0);
            return Encoding.Default.GetString(buffer, 0, end < 0 ? buffer.Length : end);
        }
    }
}
