var i: Integer; s: String;
procedure P;
begin
  try
    try
      i := 1 div i;
    finally
      s := 'f';
    end;
  except
    on E: Exception do s := s + E.Message;
  end;
  try raise Exception.Create('x') except s := ExceptionMessage; end;
  with Memo1 do begin Text := s; Font.Style := [fsBold]; end;
end;
begin P; end.
