Attribute VB_Name = "tvbase"
' tvbase.dll for Visual Basic: the 21 exports and the records they read or
' write, laid out byte for byte as include/tvbase.h packs them.
'
' Layout. Visual Basic aligns an Integer to 2 bytes and a Long to 4 inside a
' Type, and pads a Type to its widest member; the library's records are packed.
' Where a record puts a number where Visual Basic would move it (the Long of
' WebServerInfo at offset 1, the Integer closing HostConnectInfo), the Type
' declares bytes there and a function below reads the number. Every size and
' offset here is checked against the header by tests/vb6/check_layout.py.
'
' Numbers. Integer and Long are signed: a 16-bit field above 32767 reads as
' negative (add 65536), a 32-bit one above 2147483647 likewise (add 2^32 in a
' Double).
'
' Texts. A String passed ByVal travels as an ANSI, NUL-terminated copy. Where
' the library writes text into a String (tvbase_convertToStringIPAddress,
' tvbase_getIPAddress), size it first: s = String$(TVBASE_ADDRESS_TEXT_SIZE,
' vbNullChar), and read it with TvbaseCText(s). The sign-on password is read as
' a 50-byte area whatever its length: pass TvbasePasswordArea(password).
'
' Lists. Pass the first element of an array, names(0) or entries(0), and its
' length as maxCount; the Types passed that way hold no String members, so
' Visual Basic hands the library the array itself rather than a converted copy
' of one element. Read their texts with TvbaseBytesText.
'
' Result codes: the TVBASE_RC_ constants and TvbaseDescribe(code) below, made
' from the library's table. The calls' contracts: docs/api.md.
'
' Optional pointers. The error arguments that may be null (tvbase_DestroyConnect's
' resultCode, tvbase_GetWebServerInfo's error, tvbase_GetVBClientEdition's
' errorCode) are declared As Any: pass a Long variable to have the code written,
' or ByVal 0& to pass null.
'
' The remembered name. tvbase_GetVBHostInfCount and tvbase_StartupMutiHostProcess
' remember a name for the whole process. Their nameText tells them what to do
' with it: a text replaces it, "" (an empty text) clears it, and vbNullString (a
' null pointer, which Visual Basic passes for vbNullString only) keeps the name
' remembered last. "" and vbNullString look alike in Visual Basic; they are not
' alike here.
Option Explicit

Public Const TVBASE_HOST_NAME_SIZE As Long = 132
Public Const TVBASE_PASSWORD_AREA_SIZE As Long = 50
Public Const TVBASE_ADDRESS_TEXT_SIZE As Long = 48

' BEGIN generated result codes (bindings/generate.py, from tvbase-result-codes; do not edit)
' One constant for each code of the library's table.
Public Const TVBASE_RC_NONE As Long = 0
Public Const TVBASE_RC_NOT_SOCKET As Long = 1101
Public Const TVBASE_RC_ADDRESS_NOT_AVAILABLE As Long = 1102
Public Const TVBASE_RC_ADDRESS_FAMILY_NOT_SUPPORTED As Long = 1103
Public Const TVBASE_RC_ALREADY_CONNECTED As Long = 1104
Public Const TVBASE_RC_TIMED_OUT As Long = 1105
Public Const TVBASE_RC_CONNECTION_REFUSED As Long = 1106
Public Const TVBASE_RC_NETWORK_UNREACHABLE As Long = 1107
Public Const TVBASE_RC_ADDRESS_IN_USE As Long = 1108
Public Const TVBASE_RC_BLOCKING_CALL_IN_PROGRESS As Long = 1109
Public Const TVBASE_RC_ALREADY_IN_PROGRESS As Long = 1110
Public Const TVBASE_RC_PROTOCOL_NOT_SUPPORTED As Long = 1111
Public Const TVBASE_RC_TOO_MANY_SOCKETS As Long = 1112
Public Const TVBASE_RC_NO_BUFFER_SPACE As Long = 1113
Public Const TVBASE_RC_NETWORK_DOWN As Long = 1114
Public Const TVBASE_RC_MESSAGE_TOO_LONG As Long = 1115
Public Const TVBASE_RC_INTERRUPTED As Long = 1117
Public Const TVBASE_RC_NOT_CONNECTED As Long = 1118
Public Const TVBASE_RC_BAD_PROTOCOL_OPTION As Long = 1119
Public Const TVBASE_RC_CONNECTION_RESET As Long = 1122
Public Const TVBASE_RC_HOST_NOT_FOUND As Long = 1123
Public Const TVBASE_RC_NOTHING_SENT As Long = 1124
Public Const TVBASE_RC_PEER_CLOSED As Long = 1125
Public Const TVBASE_RC_NOT_INITIALISED As Long = 1126
Public Const TVBASE_RC_SHUT_DOWN As Long = 1127
Public Const TVBASE_RC_NETWORK_NOT_READY As Long = 1128
Public Const TVBASE_RC_VERSION_NOT_SUPPORTED As Long = 1129
Public Const TVBASE_RC_STARTUP_INVALID As Long = 1130
Public Const TVBASE_RC_HOST_UNREACHABLE As Long = 1134
Public Const TVBASE_RC_NO_MEMORY As Long = 1202
Public Const TVBASE_RC_SERVER_STATUS1 As Long = 3001
Public Const TVBASE_RC_SERVER_STATUS2 As Long = 3002
Public Const TVBASE_RC_SERVER_STATUS3 As Long = 3003
Public Const TVBASE_RC_SERVER_STATUS4 As Long = 3004
Public Const TVBASE_RC_OLD_SERVER As Long = 3005
Public Const TVBASE_RC_SERVER_STATUS10 As Long = 3010
Public Const TVBASE_RC_SIGN_ON_REFUSED As Long = 3011
Public Const TVBASE_RC_SERVER_STATUS12 As Long = 3012
Public Const TVBASE_RC_SERVER_STATUS13 As Long = 3013
Public Const TVBASE_RC_SERVER_STATUS14 As Long = 3014
Public Const TVBASE_RC_SERVER_STATUS15 As Long = 3015
Public Const TVBASE_RC_SERVER_STATUS16 As Long = 3016
Public Const TVBASE_RC_SERVER_STATUS17 As Long = 3017
Public Const TVBASE_RC_SERVER_STATUS20 As Long = 3020
Public Const TVBASE_RC_SERVER_STATUS91 As Long = 3091
Public Const TVBASE_RC_SERVER_STATUS92 As Long = 3092
Public Const TVBASE_RC_SERVER_STATUS93 As Long = 3093
Public Const TVBASE_RC_SERVER_STATUS98 As Long = 3098
Public Const TVBASE_RC_SERVER_STATUS99 As Long = 3099
Public Const TVBASE_RC_EDITION_UNREADABLE As Long = -1
Public Const TVBASE_RC_PLUGIN_MISSING As Long = -5
Public Const TVBASE_RC_OLD_SERVER_LONG_USER_NAME As Long = -18
Public Const TVBASE_RC_BAD_MESSAGE_LENGTH As Long = -31
Public Const TVBASE_RC_BODY_TOO_LONG As Long = -32
Public Const TVBASE_RC_USER_NAME_TOO_LONG As Long = -33
Public Const TVBASE_RC_TOO_MANY_RECORDS As Long = -34
Public Const TVBASE_RC_ARGUMENT_TOO_LONG As Long = -35
Public Const TVBASE_RC_MISSING_BODY As Long = -36
Public Const TVBASE_RC_NULL_ARGUMENT As Long = -37

' The meaning of a result code, as the library's table words it. Codes outside
' the table arrive by rule: a Winsock number without a row, a plug-in's result
' r as r - 2, and a server status the table does not list, as itself.
Public Function TvbaseDescribe(ByVal code As Long) As String
    Select Case code
    Case 0
        TvbaseDescribe = "no failure"
    Case 1101
        TvbaseDescribe = "not a socket (the connection is closed or was never open)"
    Case 1102
        TvbaseDescribe = "address not available"
    Case 1103
        TvbaseDescribe = "address family not supported"
    Case 1104
        TvbaseDescribe = "already connected"
    Case 1105
        TvbaseDescribe = "timed out, or no address of the host could be connected"
    Case 1106
        TvbaseDescribe = "connection refused: no server listens there"
    Case 1107
        TvbaseDescribe = "network unreachable"
    Case 1108
        TvbaseDescribe = "address in use"
    Case 1109
        TvbaseDescribe = "a blocking call is in progress"
    Case 1110
        TvbaseDescribe = "operation already in progress"
    Case 1111
        TvbaseDescribe = "protocol not supported"
    Case 1112
        TvbaseDescribe = "too many open sockets"
    Case 1113
        TvbaseDescribe = "out of buffer space or memory in the network stack"
    Case 1114
        TvbaseDescribe = "network is down"
    Case 1115
        TvbaseDescribe = "message too long"
    Case 1117
        TvbaseDescribe = "call interrupted"
    Case 1118
        TvbaseDescribe = "not connected"
    Case 1119
        TvbaseDescribe = "bad protocol option"
    Case 1122
        TvbaseDescribe = "connection reset or aborted by the peer"
    Case 1123
        TvbaseDescribe = "host not found, or the local machine's name cannot be read"
    Case 1124
        TvbaseDescribe = "the connection accepted no bytes"
    Case 1125
        TvbaseDescribe = "the server closed the connection"
    Case 1126
        TvbaseDescribe = "Windows Sockets not started"
    Case 1127
        TvbaseDescribe = "connection shut down"
    Case 1128
        TvbaseDescribe = "network subsystem not ready"
    Case 1129
        TvbaseDescribe = "Windows Sockets version not supported"
    Case 1130
        TvbaseDescribe = "invalid Windows Sockets start-up request"
    Case 1134
        TvbaseDescribe = "host unreachable, or no address data for the name"
    Case 1202
        TvbaseDescribe = "out of memory for the list"
    Case 3001
        TvbaseDescribe = "the server refused the request (status 1)"
    Case 3002
        TvbaseDescribe = "the server refused the request (status 2)"
    Case 3003
        TvbaseDescribe = "the server refused the request (status 3)"
    Case 3004
        TvbaseDescribe = "the server refused the request (status 4)"
    Case 3005
        TvbaseDescribe = "the server is too old to report its level"
    Case 3010
        TvbaseDescribe = "the server refused the request (status 10)"
    Case 3011
        TvbaseDescribe = "sign-on refused (wrong user or password, a name or password beyond an old server's limits, or no key phrase to wrap the password with)"
    Case 3012
        TvbaseDescribe = "the server refused the request (status 12)"
    Case 3013
        TvbaseDescribe = "the server refused the request (status 13)"
    Case 3014
        TvbaseDescribe = "the server refused the request (status 14)"
    Case 3015
        TvbaseDescribe = "the server refused the request (status 15)"
    Case 3016
        TvbaseDescribe = "the server refused the request (status 16)"
    Case 3017
        TvbaseDescribe = "the server refused the request (status 17)"
    Case 3020
        TvbaseDescribe = "the server refused the request (status 20)"
    Case 3091
        TvbaseDescribe = "the server refused the request (status 91)"
    Case 3092
        TvbaseDescribe = "the server refused the request (status 92)"
    Case 3093
        TvbaseDescribe = "the server refused the request (status 93)"
    Case 3098
        TvbaseDescribe = "the server refused the request (status 98)"
    Case 3099
        TvbaseDescribe = "the server refused the request (status 99)"
    Case -1
        TvbaseDescribe = "the client edition cannot be read, or the server refused with status -1"
    Case -5
        TvbaseDescribe = "the integrated sign-on plug-in (tvsspi) or its entry point is missing"
    Case -18
        TvbaseDescribe = "an old server (status 5 to the probe) and a user name longer than 20 characters"
    Case -31
        TvbaseDescribe = "the server's answer has an impossible length (a head's length below 256 or above 32767)"
    Case -32
        TvbaseDescribe = "the server's answer is longer than the client accepts (a body beyond the 4096-byte exchange buffer)"
    Case -33
        TvbaseDescribe = "the user name is too long for the request (the head takes 23 characters legacy, 67 extended; the sign-on body 20 legacy, 64 extended)"
    Case -34
        TvbaseDescribe = "the server's list exceeds 32767 records"
    Case -35
        TvbaseDescribe = "a text argument is too long for its field (a host name over 131, an extra name over 64, a list or start-up name over 127 characters)"
    Case -36
        TvbaseDescribe = "the server's answer has no body where one is needed"
    Case -37
        TvbaseDescribe = "a required argument is missing"
    Case 10000 To 11999
        TvbaseDescribe = "Windows Sockets error " & CStr(code)
    Case -999 To -3
        TvbaseDescribe = "the integrated sign-on plug-in failed (result " & CStr(code + 2) & ")"
    Case Else
        TvbaseDescribe = "the server refused the request (status " & CStr(code) & ")"
    End Select
End Function
' END generated result codes

' 48 bytes. ipv4Octet at 0, ipv6Value at 8.
Public Type AddressArray
    ipv4Octet(0 To 3) As Integer
    ipv6Value(0 To 9) As Long
End Type

' 182 bytes. The Long-aligned AddressArray would pad the record to 184, so the
' address is declared as its 48 bytes (TvbaseAddressFromBytes reads it).
Public Type HostConnectInfo
    hostName As String * 132
    address(0 To 47) As Byte
    protocolLevel As Integer
End Type

' 256 bytes.
Public Type EnvironmentRecord
    firstByte As Integer
    number As Integer
    values(0 To 9) As Long
    flagBit0 As Byte
    lastByte As Byte
    lastNumber As Integer
    flagBit1 As Integer
    reserved(0 To 205) As Byte
End Type

' 128 bytes: one NUL-terminated name, zero-filled behind it.
Public Type HostDefinitionName
    nameBytes(0 To 127) As Byte
End Type

' 544 bytes.
Public Type HostInfoEntry
    text1(0 To 131) As Byte
    value1 As Long
    text2(0 To 131) As Byte
    text3(0 To 131) As Byte
    address As AddressArray
    value2 As Long
    values(0 To 9) As Long
    state As Byte
    block1(0 To 15) As Byte
    block2(0 To 15) As Byte
    block3(0 To 15) As Byte
    reserved(0 To 2) As Byte
End Type

' 5 bytes: infoNumber sits at offset 1, where no Long can (TvbaseWebInfoNumber).
Public Type WebServerInfo
    infoByte As Byte
    infoNumber(0 To 3) As Byte
End Type

' 132 bytes.
Public Type SignOnResult
    userName As String * 33
    reserved(0 To 31) As Byte
    extraName As String * 65
    signOnAttribute As Byte
    extendedLayout As Byte
End Type

' ---- Connecting and closing ----
' ordinal 1
Public Declare Function tvbase_ConnectHost Lib "tvbase.dll" Alias "tvbase_ConnectHost" ( _
    ByVal hostName As String, ByVal userName As String, ByRef resultCode As Long, _
    ByRef socketOut As Long, ByRef info As HostConnectInfo) As Long
' ordinal 2
Public Declare Function tvbase_DestroyConnect Lib "tvbase.dll" Alias "tvbase_DestroyConnect" ( _
    ByVal socket As Long, ByVal unused As Long, ByRef resultCode As Any) As Long
' ordinal 16
Public Declare Function tvbase_GetServerInfoWithoutAttest Lib "tvbase.dll" _
    Alias "tvbase_GetServerInfoWithoutAttest" ( _
    ByVal socket As Long, ByRef level As Integer, ByRef resultCode As Long) As Long

' ---- Sign-on (signOnKind 0: integrated; otherwise password) ----
' ordinal 5
Public Declare Function tvbase_AttestCheck Lib "tvbase.dll" Alias "tvbase_AttestCheck" ( _
    ByVal socket As Long, ByVal extraName As String, ByVal userName As String, _
    ByVal password As String, ByVal signOnKind As Integer, ByRef level As Integer, _
    ByRef resultCode As Long, ByRef result As SignOnResult) As Long
' ordinal 21
Public Declare Function tvbase_AttestCheck_MltSvm Lib "tvbase.dll" _
    Alias "tvbase_AttestCheck_MltSvm" ( _
    ByVal socket As Long, ByVal extraName As String, ByVal userName As String, _
    ByVal password As String, ByVal signOnKind As Integer, ByRef level As Integer, _
    ByRef resultCode As Long, ByRef result As SignOnResult) As Long
' ordinal 14
Public Declare Function tvbase_webgui_AttestCheck Lib "tvbase.dll" _
    Alias "tvbase_webgui_AttestCheck" ( _
    ByVal socket As Long, ByVal extraName As String, ByVal userName As String, _
    ByVal password As String, ByVal signOnKind As Integer, ByRef level As Integer, _
    ByRef resultCode As Long, ByRef result As SignOnResult) As Long

' ---- Server queries and control ----
' ordinal 7
Public Declare Function tvbase_EnvServer Lib "tvbase.dll" Alias "tvbase_EnvServer" ( _
    ByVal socket As Long, ByVal userName As String, ByVal level As Integer, _
    ByRef errorCode As Long, ByRef record As EnvironmentRecord) As Long
' ordinal 11
Public Declare Function tvbase_GetVBHostDefCount Lib "tvbase.dll" _
    Alias "tvbase_GetVBHostDefCount" ( _
    ByVal socket As Long, ByVal userName As String, ByVal level As Integer, _
    ByRef errorCode As Long, ByRef count As Integer) As Long
' ordinal 12
Public Declare Function tvbase_GetVBHostDefData Lib "tvbase.dll" _
    Alias "tvbase_GetVBHostDefData" ( _
    ByRef names As HostDefinitionName, ByVal maxCount As Integer, ByVal index As Integer, _
    ByRef delivered As Integer) As Long
' ordinal 3
Public Declare Function tvbase_GetVBHostInfCount Lib "tvbase.dll" _
    Alias "tvbase_GetVBHostInfCount" ( _
    ByVal socket As Long, ByVal userName As String, ByVal level As Integer, _
    ByRef errorCode As Long, ByRef count As Integer, ByVal nameText As String) As Long
' nameText: a name replaces the remembered one, "" clears it, vbNullString keeps it.
' ordinal 4
Public Declare Function tvbase_GetVBHostInfData Lib "tvbase.dll" _
    Alias "tvbase_GetVBHostInfData" ( _
    ByRef entries As HostInfoEntry, ByVal maxCount As Integer, ByVal index As Integer, _
    ByRef delivered As Integer) As Long
' ordinal 6
Public Declare Function tvbase_LogoutServer Lib "tvbase.dll" Alias "tvbase_LogoutServer" ( _
    ByVal socket As Long, ByVal userName As String, ByVal level As Integer, _
    ByRef errorCode As Long) As Long
' ordinal 10
Public Declare Function tvbase_StartupMutiHostProcess Lib "tvbase.dll" _
    Alias "tvbase_StartupMutiHostProcess" ( _
    ByVal socket As Long, ByVal userName As String, ByVal level As Integer, _
    ByRef errorCode As Long, ByVal nameText As String) As Long
' nameText: as for tvbase_GetVBHostInfCount ("" clears, vbNullString keeps).
' ordinal 15
Public Declare Function tvbase_GetWebServerInfo Lib "tvbase.dll" _
    Alias "tvbase_GetWebServerInfo" ( _
    ByVal socket As Long, ByVal userName As String, ByVal level As Integer, _
    ByRef errorCode As Any, ByRef info As WebServerInfo) As Long

' ---- Local utilities ----
' ordinal 17
Public Declare Function tvbase_isValidAddress Lib "tvbase.dll" Alias "tvbase_isValidAddress" ( _
    ByVal text As String) As Long
' ordinal 18
Public Declare Function tvbase_convertStringAddressToArray Lib "tvbase.dll" _
    Alias "tvbase_convertStringAddressToArray" ( _
    ByVal text As String, ByRef address As AddressArray) As Long
' ordinal 19
Public Declare Function tvbase_convertToStringIPAddress Lib "tvbase.dll" _
    Alias "tvbase_convertToStringIPAddress" ( _
    ByRef address As AddressArray, ByVal text As String) As Long
' ordinal 20
Public Declare Function tvbase_getIPAddress Lib "tvbase.dll" Alias "tvbase_getIPAddress" ( _
    ByVal host As String, ByVal addressType As Long, ByVal text As String) As Long
' ordinal 13
Public Declare Function tvbase_InputCharCheck Lib "tvbase.dll" Alias "tvbase_InputCharCheck" ( _
    ByVal text As String, ByVal maxUtf8Bytes As Long, ByVal checkMode As Integer, _
    ByVal checkItem As Integer) As Long
' ordinal 8
Public Declare Function tvbase_InputKANACheck Lib "tvbase.dll" Alias "tvbase_InputKANACheck" ( _
    ByVal text As String) As Long
' ordinal 9
Public Declare Function tvbase_GetVBClientEdition Lib "tvbase.dll" _
    Alias "tvbase_GetVBClientEdition" ( _
    ByRef edition As Integer, ByRef errorCode As Any) As Long

' ---- Helpers ----

' The little-endian unsigned 32-bit number at bytes(offset) to bytes(offset + 3),
' as a Double, so that values above 2147483647 stay positive.
Public Function TvbaseUInt32FromBytes(bytes() As Byte, ByVal offset As Long) As Double
    TvbaseUInt32FromBytes = CDbl(bytes(offset)) + CDbl(bytes(offset + 1)) * 256# _
        + CDbl(bytes(offset + 2)) * 65536# + CDbl(bytes(offset + 3)) * 16777216#
End Function

' WebServerInfo.infoNumber.
Public Function TvbaseWebInfoNumber(info As WebServerInfo) As Double
    TvbaseWebInfoNumber = TvbaseUInt32FromBytes(info.infoNumber, 0)
End Function

' A 32-bit field as Visual Basic's signed Long, from its unsigned value.
Private Function TvbaseLongFromUInt32(ByVal value As Double) As Long
    If value >= 2147483648# Then value = value - 4294967296#
    TvbaseLongFromUInt32 = CLng(value)
End Function

' A 16-bit field as Visual Basic's signed Integer, from its two bytes.
Private Function TvbaseIntegerFromBytes(bytes() As Byte, ByVal offset As Long) As Integer
    Dim value As Long
    value = CLng(bytes(offset)) + CLng(bytes(offset + 1)) * 256&
    If value >= 32768 Then value = value - 65536
    TvbaseIntegerFromBytes = CInt(value)
End Function

' HostConnectInfo.address as an AddressArray (for tvbase_convertToStringIPAddress).
Public Function TvbaseAddressFromBytes(bytes() As Byte) As AddressArray
    Dim result As AddressArray
    Dim i As Long
    For i = 0 To 3
        result.ipv4Octet(i) = TvbaseIntegerFromBytes(bytes, 2 * i)
    Next i
    For i = 0 To 9
        result.ipv6Value(i) = TvbaseLongFromUInt32(TvbaseUInt32FromBytes(bytes, 8 + 4 * i))
    Next i
    TvbaseAddressFromBytes = result
End Function

' The text before the first NUL of a byte field (HostDefinitionName.nameBytes,
' HostInfoEntry.text1 to text3), in the system code page.
Public Function TvbaseBytesText(bytes() As Byte) As String
    Dim length As Long
    length = LBound(bytes)
    Do While length <= UBound(bytes)
        If bytes(length) = 0 Then Exit Do
        length = length + 1
    Loop
    length = length - LBound(bytes)
    If length = 0 Then
        TvbaseBytesText = ""
    Else
        Dim ansi() As Byte
        ReDim ansi(0 To length - 1)
        Dim i As Long
        For i = 0 To length - 1
            ansi(i) = bytes(LBound(bytes) + i)
        Next i
        TvbaseBytesText = StrConv(ansi, vbUnicode)
    End If
End Function

' The text before the first NUL of a String the library wrote into, or of a
' fixed-length String field (SignOnResult.userName, HostConnectInfo.hostName).
Public Function TvbaseCText(ByVal text As String) As String
    Dim nul As Long
    nul = InStr(text, vbNullChar)
    If nul > 0 Then TvbaseCText = Left$(text, nul - 1) Else TvbaseCText = text
End Function

' The 50-byte area the password sign-on reads whatever the password's length:
' the password in the system code page, then NULs.
Public Function TvbasePasswordArea(ByVal password As String) As String
    Dim ansiLength As Long
    ansiLength = LenB(StrConv(password, vbFromUnicode))
    If ansiLength > TVBASE_PASSWORD_AREA_SIZE Then
        Err.Raise 5, "TvbasePasswordArea", "a password has at most 50 bytes"
    End If
    TvbasePasswordArea = password & String$(TVBASE_PASSWORD_AREA_SIZE - ansiLength, vbNullChar)
End Function
